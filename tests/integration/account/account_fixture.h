#pragma once
// A real center whose mail goes into an outbox directory, a private
// configuration directory for the client, and the code of the newest login
// mail read back from the outbox.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "integration/center/center_fixture.h"

namespace korvane::testsupport {

class AccountCenter : public CenterTest {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a client that ended must not end the test
    std::string tmpl = (fs::temp_directory_path() / "korvane-it-home-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    CenterTest::SetUp();
  }
  void TearDown() override {
    CenterTest::TearDown();
    fs::remove_all(home);
  }
  // Mail is on only with --origin: its links come from there alone.
  std::vector<std::string> centerArgs() const override {
    return {"--token", token, "--mail-outbox", (data / "outbox").string(), "--origin", base()};
  }

  Env clientEnv() const { return {{"XDG_CONFIG_HOME", (home / "config").string()}, {"NO_COLOR", "1"}}; }
  fs::path authFile() const { return home / "config" / "korvane" / "auth.json"; }

  // The mails in the outbox, oldest first: its ".json" files (a mail being
  // written is a ".json.tmp" until it is complete).
  std::vector<base::Json> mails() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "outbox", ec)) {
      if (e.path().extension() == ".json") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<base::Json> out;
    for (const auto& f : files) {
      std::ostringstream text;
      text << std::ifstream(f).rdbuf();
      out.push_back(base::Json::parse(text.str(), nullptr, false));
    }
    return out;
  }
  // Waits for login mail number `n` (from 1) and returns its code.
  std::string waitCode(size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      const auto list = mails();
      if (list.size() >= n) {
        const std::string subject = list[n - 1]["subject"];
        return subject.substr(subject.size() - 6);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no login mail " << n;
    return "";
  }

  std::unique_ptr<Process> client(std::vector<std::string> args, bool pipe = false) const {
    args.insert(args.begin(), BinPath("korvane"));
    return std::make_unique<Process>(args, clientEnv(), pipe);
  }
  // Runs the client to its end: exit code and everything it wrote.
  std::pair<int, std::string> run(std::vector<std::string> args) const {
    auto p = client(std::move(args));
    const auto status = p->Wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value());
    return {status.value_or(-1), p->Stdout() + p->Stderr()};
  }
  // `korvane login` with the code read from the outbox once the mail is there.
  void login(const std::string& email, size_t mailNumber = 1) {
    auto p = client({"login", "--center", base(), "--email", email}, true);
    const std::string code = waitCode(mailNumber);
    ASSERT_TRUE(p->WriteStdin(code + "\n"));
    ASSERT_EQ(p->Wait(std::chrono::seconds(20)), 0) << p->Stdout() << p->Stderr();
  }
  std::string storedToken() const {
    std::ostringstream text;
    text << std::ifstream(authFile()).rdbuf();
    return base::Json::parse(text.str(), nullptr, false).value("token", "");
  }
  base::HttpResponse withBearer(const std::string& method, const std::string& path, const std::string& bearer,
                                const std::string& body = "") const {
    return Http(method, url(path), body,
                {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}});
  }

  // Opens a handoff link as a browser would: the page that asks, then its
  // button's post. The cookie it sets ("kv_session=…"), or empty.
  std::string redeemHandoff(const std::string& path) const {
    const base::HttpResponse page = Http("GET", url(path));
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_TRUE(page.Header("Set-Cookie").empty()) << "opening the link signs nobody in";
    const base::HttpResponse confirmed =
        Http("POST", url("/auth/handoff"), "c=" + path.substr(path.find('=') + 1),
             {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", base()}});
    EXPECT_EQ(confirmed.status, 303);
    const std::string cookie = confirmed.Header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  fs::path home;
};

inline mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace korvane::testsupport
