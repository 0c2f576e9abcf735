/*
 * Sets up a fresh temporary directory, key material and two server processes for each test, in an
 * order where every step needs the one before. TestPKI writes the CA and leaf files by running
 * openssl, the center is started with the resulting certificate and key, and the node is started
 * once the center listens. A test body begins only after the node has logged that its certificate
 * is ready. Tests then connect to port, passing the result of tls() when they want a verified TLS
 * connection.
 */
#pragma once
// A real korvanectl that hands out a wildcard certificate made by the test's
// own CA (openssl CLI), and a real korvaned on one free loopback port that
// registers with it and serves HTTPS and the TLS wraps once the certificate
// has arrived.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/native_client.h"
#include "support/process.h"
#include "support/sockets.h"
#include "web_client.h"

namespace korvane::testsupport {

namespace fs = std::filesystem;

inline constexpr const char* kWebHost = "n1.korvane.test";
inline constexpr const char* kWebOrigin = "https://center.korvane.test";
// Log text that marks the node as ready for HTTPS; SetUp waits for it, so it has to match the
// node's message.
inline constexpr const char* kCertReady = "网页测速证书已就绪";

// Failures are recorded with EXPECT, so the test is marked failed with the tool's stderr while the
// caller carries on.
inline bool RunTool(std::vector<std::string> argv) {
  Process p(std::move(argv));
  const auto code = p.Wait(std::chrono::seconds(30));
  EXPECT_EQ(code, 0) << p.Stderr();
  return code == 0;
}

// A CA, one key for "*.korvane.test" and certificates for it with the given serials.
struct TestPKI {
  fs::path dir;
  explicit TestPKI(const fs::path& d) : dir(d) {
    // The temporary stream is closed at the end of this statement, so the extensions are on disk
    // before Issue passes the file to openssl.
    std::ofstream(dir / "leaf.ext") << "subjectAltName=DNS:*.korvane.test\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n";
    RunTool({"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             path("ca.key"),
             "-out",
             path("ca.pem"),
             "-days",
             "2",
             "-subj",
             "/CN=korvane test CA",
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign"});
    // Makes just the key and the signing request. Certificates issued later share this key, so a
    // replacement still fits the --node-key file.
    RunTool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", path("leaf.key"), "-out", path("leaf.csr"), "-subj", "/CN=*.korvane.test"});
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Signs the leaf again with `serial` into `out`.
  void Issue(const std::string& out, int serial) const {
    // A different serial gives a different certificate, and so a different fingerprint, even
    // though key and names stay the same.
    RunTool({"openssl", "x509", "-req", "-in", path("leaf.csr"), "-CA", path("ca.pem"), "-CAkey",
             path("ca.key"), "-set_serial", std::to_string(serial), "-days", "2", "-extfile",
             path("leaf.ext"), "-out", out});
  }
};

// Waits until `text` has been logged at least `n` times.
inline bool WaitForLogCount(const Process& p, const std::string& text, int n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // The log is counted before the clock is checked, so text that is already there succeeds even
  // with a zero timeout. Asking for n = 2 is how to wait for a repeat of a message that was logged
  // once.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (CountLog(p, text) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(20000);
  }
  return true;
}

class WebTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "korvane-it-web-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "pki");
    fs::create_directories(dir / "data");
    pki = std::make_unique<TestPKI>(dir / "pki");
    // Must come before the center starts, since its command line names this file.
    pki->Issue(certFile(), 1);
    const auto ports = FreePorts(2);
    port = ports[0];
    centerPort = ports[1];
    center = std::make_unique<Process>(
        std::vector<std::string>{BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(centerPort),
                                 "--data", (dir / "data").string(), "--token", "it-token", "--node-cert",
                                 certFile(), "--node-key", pki->path("leaf.key")});
    // The node registers with the center, so it is started only when the center accepts
    // connections.
    ASSERT_TRUE(WaitForPort(centerPort)) << center->Stderr();
    node = std::make_unique<Process>(nodeArgs(), nodeEnv());
    ASSERT_TRUE(node->WaitForLog(kCertReady)) << node->Stderr();
  }
  void TearDown() override {
    // The node stops before the center it talks to, and the directory goes last because the
    // center's data lives in it. The resets also cope with a SetUp that stopped halfway.
    node.reset();
    center.reset();
    fs::remove_all(dir);
  }

  std::vector<std::string> nodeArgs() const {
    // The same number goes to --ports and --web-port, so native tests and web requests share one
    // listener.
    const std::string p = std::to_string(port);
    return {BinPath("korvaned"),
            "--id",
            "it-node",
            "--bind",
            "127.0.0.1",
            "--ports",
            p,
            "--iperf3",
            "",
            "--center",
            "http://127.0.0.1:" + std::to_string(centerPort),
            "--token",
            "it-token",
            "--web-host",
            kWebHost,
            "--web-port",
            p,
            "--web-origin",
            kWebOrigin};
  }
  // Test-only deadline settings for the node.
  virtual Env nodeEnv() const { return {}; }
  std::string certFile() const { return pki->path("node.pem"); }
  TLSOptions tls(std::vector<std::string> alpn, bool rdp = false) const {
    // Filled by position: the order must follow the fields of TLSOptions.
    return {pki->path("ca.pem"), kWebHost, std::move(alpn), rdp};
  }

  fs::path dir;
  std::unique_ptr<TestPKI> pki;
  int port = 0, centerPort = 0;
  // Members are destroyed in reverse order, so node goes before center here as well.
  std::unique_ptr<Process> center, node;
};

}  // namespace korvane::testsupport
