/*
 * Exercises the account store through its public calls: login codes, sessions, handoffs, and the
 * JSON files that keep accounts and sessions across a restart. Each test gets a new temporary
 * directory and a store whose clock reads a fixture field, so expiry is reached by moving that
 * field and not by waiting. Tests of sessions and handoffs log a user in first, because both are
 * issued for a user ID. Persistence is checked by reading the files directly or by opening the
 * directory again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/errors.h"
#include "account/store.h"
#include "account/tokens.h"
#include "base/json.h"

namespace korvane::account {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

// A file that cannot be opened reads as an empty string, so a check that some text is absent needs
// another check that the file holds something.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A store in a temporary directory with a clock the test moves.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-account-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the writable buffer. Only the root is
    // made here; dir_ is left to the store, so the mode tested on it later is the store's doing.
    root_ = ::mkdtemp(tmpl.data());
    dir_ = root_ / "accounts";
    reopen();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Stands for a restart: the new store is opened on the same directory while the old one still
  // exists, and the assignment then destroys the old one. now_ carries over, so time does not jump
  // back.
  void reopen() {
    auto s = Open(dir_, [this] { return now_; });
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    store_ = std::move(*s);
  }
  void advance(base::Duration d) { now_ = now_.Add(d); }
  // A code that is certainly not the issued one.
  static std::string wrong(const std::string& code) { return code == "000000" ? "000001" : "000000"; }
  // Takes the full issue-and-verify path, so an address not seen before becomes an account on the
  // way. A refused code is recorded as a failure and yields a blank User, and the calling test
  // runs on.
  User login(const std::string& email) {
    auto code = store_->IssueCode(email);
    auto v = store_->VerifyCode(email, *code);
    EXPECT_TRUE(v.has_value());
    return v ? v->user : User{};
  }

  fs::path root_, dir_;
  // Declared before store_ and so destroyed after it, which keeps the field the clock callback
  // reads alive as long as the store.
  base::Time now_ = base::Time::FromUnix(1773446400);
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, CodeAttempts) {
  struct Case {
    const char* name;
    int wrongFirst;
    bool blanks;
    std::string lastWant;  // empty: logged in
  };
  const Case cases[] = {
      {"right at once", 0, false, ""},
      {"blanks around the code", 0, true, ""},
      {"four wrong then right", 4, false, ""},
      {"five wrong discard the code", 5, false, "验证码不存在或已过期，请重新获取"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate address per case, user0 to user3, keeps one case's wrong tries and account out of
    // the next; the check on `created` depends on that.
    const std::string email = "user" + std::to_string(n++) + "@example.com";
    auto code = store_->IssueCode(email);
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), 6u);
    for (int i = 0; i < c.wrongFirst; ++i) {
      auto v = store_->VerifyCode(email, wrong(*code));
      ASSERT_FALSE(v.has_value());
      // Tries i = 0 to 3 are plain wrong answers; the fifth, i = 4, uses up the code and says so.
      // After that even the right code gets the no-code message.
      EXPECT_EQ(v.error().Message(), i < 4 ? "验证码不对" : "验证码输错次数过多，请重新获取");
    }
    auto v = store_->VerifyCode(email, c.blanks ? "  " + *code + " \t" : *code);
    if (c.lastWant.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      EXPECT_EQ(v->user.Email, email);
      EXPECT_TRUE(v->created);
      EXPECT_EQ(v->user.ID.size(), 16u);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().Message(), c.lastWant);
    }
  }
}

TEST_F(StoreTest, SecondCodeInvalidatesFirstAndExpiryIsTenMinutes) {
  const std::string email = "a@example.com";
  auto first = store_->IssueCode(email);
  std::string second;
  // Two random codes can be equal by chance, and then the first would rightly pass; issuing again
  // until they differ rules that out.
  do second = *store_->IssueCode(email);
  while (second == *first);
  EXPECT_EQ(store_->VerifyCode(email, *first).error().Message(), "验证码不对");
  advance(kCodeLifetime);  // exactly 10 minutes: still good
  ASSERT_TRUE(store_->VerifyCode(email, second).has_value());

  auto late = store_->IssueCode(email);
  // One nanosecond past the lifetime must fail where the exact lifetime passed, which fixes the
  // bound as inclusive.
  advance(kCodeLifetime + std::chrono::nanoseconds(1));
  EXPECT_TRUE(Is(store_->VerifyCode(email, *late).error(), ErrNoCode()));
}

TEST_F(StoreTest, SecondLoginKeepsTheAccount) {
  const User first = login("b@example.com");
  // Without this step LastLogin from the first login would already equal now_, and the check below
  // could not tell an update from none.
  advance(minutes(1));
  auto code = store_->IssueCode("b@example.com");
  auto again = store_->VerifyCode("b@example.com", *code);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->user.ID, first.ID);
  EXPECT_EQ(again->user.LastLogin, now_);
  EXPECT_EQ(store_->Count(), 1);
}

// Whatever order the threads run in, the 20 guesses must split into 4 wrong, 1 that hits the limit
// and 15 that find no code. If reading and raising the try count were not one atomic step, more
// than four could pass as plain wrong answers.
TEST_F(StoreTest, ConcurrentWrongGuessesNeverExceedFiveAttempts) {
  const std::string email = "target@example.com";
  const std::string code = *store_->IssueCode(email);
  std::atomic<int> wrongAnswers{0}, tooMany{0}, gone{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 20; ++i) {
    guessers.emplace_back([&] {
      auto v = store_->VerifyCode(email, wrong(code));
      if (Is(v.error(), ErrWrongCode())) ++wrongAnswers;
      if (Is(v.error(), ErrTooMany())) ++tooMany;
      if (Is(v.error(), ErrNoCode())) ++gone;
    });
  }
  for (auto& t : guessers) t.join();
  EXPECT_EQ(wrongAnswers.load(), 4);
  EXPECT_EQ(tooMany.load(), 1);
  EXPECT_EQ(gone.load(), 15);
  EXPECT_TRUE(Is(store_->VerifyCode(email, code).error(), ErrNoCode()));
}

TEST_F(StoreTest, SessionsLookupRevokeAndTokenLimits) {
  const User u = login("c@example.com");
  auto token = store_->NewSession(u.ID, kKindClient, "korvane CLI @ box", std::chrono::hours(24));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->size(), 43u);
  EXPECT_EQ(store_->Lookup(*token)->Email, "c@example.com");
  // Malformed tokens are plain misses: empty, overlong, and a real token with one character added,
  // which shows that matching a prefix is not enough.
  EXPECT_FALSE(store_->Lookup("").has_value());
  EXPECT_FALSE(store_->Lookup(std::string(129, 'A')).has_value());
  EXPECT_FALSE(store_->Lookup(*token + "x").has_value());
  EXPECT_TRUE(Is(store_->NewSession("0000000000000000", kKindWeb, "", std::chrono::hours(1)).error(),
                 ErrNoSuchUser()));

  advance(std::chrono::hours(24) + seconds(1));
  EXPECT_FALSE(store_->Lookup(*token).has_value());

  auto fresh = store_->NewSession(u.ID, kKindWeb, "浏览器", std::chrono::hours(24));
  ASSERT_TRUE(store_->Revoke(*fresh).has_value());
  EXPECT_FALSE(store_->Lookup(*fresh).has_value());
  // Revoking a token the store does not know counts as success, not as an error.
  EXPECT_TRUE(store_->Revoke("never-issued").has_value());
}

TEST_F(StoreTest, HandoffIsSingleUseAndLastsSixtySeconds) {
  const User u = login("d@example.com");
  auto once = store_->IssueHandoff(u.ID);
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(once->size(), 32u);
  EXPECT_EQ(store_->RedeemHandoff(*once)->ID, u.ID);
  EXPECT_FALSE(store_->RedeemHandoff(*once).has_value());

  auto edge = store_->IssueHandoff(u.ID);
  // At exactly the lifetime a handoff still works; one second beyond it, in the next block, it
  // does not.
  advance(kHandoffLifetime);
  EXPECT_TRUE(store_->RedeemHandoff(*edge).has_value());

  auto late = store_->IssueHandoff(u.ID);
  advance(kHandoffLifetime + seconds(1));
  EXPECT_FALSE(store_->RedeemHandoff(*late).has_value());
  EXPECT_FALSE(store_->RedeemHandoff(std::string(129, 'A')).has_value());
}

TEST_F(StoreTest, FilesHoldDigestsOnlyWithPrivateModes) {
  const User u = login("e@example.com");
  const std::string token = *store_->NewSession(u.ID, kKindClient, "cli", std::chrono::hours(1));
  const std::string sessions = readFile(dir_ / "sessions.json");
  EXPECT_EQ(sessions.find(token), std::string::npos);
  // Finding the digest proves the session was written, so the token's absence above is not just
  // that of an empty file.
  EXPECT_NE(sessions.find(TokenDigest(token)), std::string::npos);
  EXPECT_NE(sessions.find("\n  {"), std::string::npos) << "two-space indent";
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(modeOf(dir_ / "users.json"), 0600u);
  EXPECT_EQ(modeOf(dir_ / "sessions.json"), 0600u);

  reopen();  // sessions survive a restart; codes and handoffs do not
  EXPECT_EQ(store_->Lookup(token)->ID, u.ID);
}

TEST_F(StoreTest, RestartDropsSessionsOfRemovedUsersAndExpiredOnes) {
  const User keep = login("keep@example.com");
  const User gone = login("gone@example.com");
  // All three are valid when made. After the hour's step `kept` and `orphan` each have an hour
  // left and `shortLived` ended 30 minutes earlier, so `orphan` can only be lost through its
  // missing user.
  const std::string kept = *store_->NewSession(keep.ID, kKindWeb, "", std::chrono::hours(2));
  const std::string orphan = *store_->NewSession(gone.ID, kKindWeb, "", std::chrono::hours(2));
  const std::string shortLived = *store_->NewSession(keep.ID, kKindWeb, "", minutes(30));
  // The operator removes one user by hand.
  {
    base::Json users = base::Json::array();
    users.push_back(ToJson(keep));
    // The temporary stream closes at the end of this statement, so the shortened list is written
    // out before reopen() reads it.
    std::ofstream(dir_ / "users.json") << users.dump(2);
  }
  advance(std::chrono::hours(1));
  reopen();
  EXPECT_TRUE(store_->Lookup(kept).has_value());
  EXPECT_FALSE(store_->Lookup(orphan).has_value());
  EXPECT_FALSE(store_->Lookup(shortLived).has_value());
  EXPECT_EQ(store_->Count(), 1);
}

TEST_F(StoreTest, DamagedFileStopsOpen) {
  // Cut-off JSON must be refused rather than read as an empty list, and the error must name the
  // file.
  std::ofstream(dir_ / "sessions.json") << "[{";
  auto s = Open(dir_, [this] { return now_; });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Message().starts_with("sessions.json: ")) << s.error().Message();
}

TEST_F(StoreTest, SweepDropsExpiredSessionsAndSavesOnlyThen) {
  const User u = login("f@example.com");
  const std::string shortLived = *store_->NewSession(u.ID, kKindWeb, "", minutes(5));
  const std::string longLived = *store_->NewSession(u.ID, kKindWeb, "", std::chrono::hours(5));
  const std::string before = readFile(dir_ / "sessions.json");
  ASSERT_TRUE(store_->Sweep().has_value());
  EXPECT_EQ(readFile(dir_ / "sessions.json"), before);
  // Six minutes end the five-minute session but not the five-hour one, so the second sweep has
  // exactly one to drop.
  advance(minutes(6));
  ASSERT_TRUE(store_->Sweep().has_value());
  const std::string after = readFile(dir_ / "sessions.json");
  EXPECT_EQ(after.find(TokenDigest(shortLived)), std::string::npos);
  EXPECT_NE(after.find(TokenDigest(longLived)), std::string::npos);
}

// A directory where a file's temporary copy goes makes every save of that
// file fail (even for root); the change is undone and nothing half-written is
// left, and once the disk works again everything does.
TEST_F(StoreTest, AChangeThatCannotBeSavedIsUndone) {
  const User known = login("known@example.com");
  const std::string kept = *store_->NewSession(known.ID, kKindWeb, "", std::chrono::hours(2));
  const fs::path usersBlock = dir_ / "users.json.tmp", sessionsBlock = dir_ / "sessions.json.tmp";
  const std::string usersBefore = readFile(dir_ / "users.json");
  const std::string sessionsBefore = readFile(dir_ / "sessions.json");

  fs::create_directory(usersBlock);
  const std::string code = *store_->IssueCode("new@example.com");
  EXPECT_FALSE(store_->VerifyCode("new@example.com", code).has_value());
  EXPECT_EQ(store_->Count(), 1) << "an account that is not on disk";
  // A login to an existing account changes LastLogin, so it too has to save users.json and must
  // fail while that is blocked.
  const std::string again = *store_->IssueCode("known@example.com");
  EXPECT_FALSE(store_->VerifyCode("known@example.com", again).has_value());
  EXPECT_EQ(readFile(dir_ / "users.json"), usersBefore);

  fs::create_directory(sessionsBlock);
  EXPECT_FALSE(store_->NewSession(known.ID, kKindClient, "cli", std::chrono::hours(1)).has_value());
  EXPECT_FALSE(store_->Revoke(kept).has_value());
  EXPECT_TRUE(store_->Lookup(kept).has_value()) << "not revoked on disk, so not revoked";
  EXPECT_EQ(readFile(dir_ / "sessions.json"), sessionsBefore);

  // fs::remove throws on a directory that is not empty, so this also shows that nothing was put
  // inside the blocking directories.
  fs::remove(usersBlock);
  fs::remove(sessionsBlock);
  auto created = store_->VerifyCode("new@example.com", code);  // the same code, kept for another try
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_TRUE(created->created);
  EXPECT_TRUE(store_->VerifyCode("known@example.com", again).has_value());
  ASSERT_TRUE(store_->Revoke(kept).has_value());
  const std::string fresh = *store_->NewSession(created->user.ID, kKindClient, "cli", std::chrono::hours(1));
  reopen();
  EXPECT_EQ(store_->Count(), 2);
  EXPECT_FALSE(store_->Lookup(kept).has_value());
  EXPECT_EQ(store_->Lookup(fresh)->Email, "new@example.com");
  // Only the session that was answered is on disk.
  const base::Json sessions = base::Json::parse(readFile(dir_ / "sessions.json"));
  EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(StoreTest, RandomFailureReachesTheCaller) {
  auto s = Open(
      dir_ / "broken", [this] { return now_; },
      [](std::span<uint8_t>) -> std::expected<void, base::Error> {
        return std::unexpected(base::Error("random: no entropy"));
      });
  // Opening must succeed even with a failing random source; the error is expected only once a code
  // or handoff is asked for.
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->IssueCode("g@example.com").error().Message(), "random: no entropy");
  EXPECT_EQ((*s)->IssueHandoff("x").error().Message(), "random: no entropy");
}

}  // namespace
}  // namespace korvane::account
