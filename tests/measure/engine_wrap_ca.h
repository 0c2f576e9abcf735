/*
 * Builds its certificates by running openssl three times: a self-signed CA, a request for the node
 * key, and the CA's signature on that request. A failed step skips the later ones and leaves Ok()
 * false, so callers check Ok() before they use the files. The directory, private keys included,
 * goes away with the object.
 */
#pragma once
// A throw-away certificate authority and a wildcard node certificate, made
// with the openssl command line in a temporary directory for one test run.
// Nothing is checked in and nothing outside the directory is trusted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane::testsupport {

class TestCA {
 public:
  // The leaf covers *.korvane.test and 127.0.0.1; `wildcard` is its DNS pattern.
  static constexpr const char* kWildcard = "*.korvane.test";

  TestCA() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-ca-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(path("leaf.ext")) << "subjectAltName=DNS:" << kWildcard
                                    << ",IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    // -nodes leaves the keys unencrypted; otherwise openssl would ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    ok_ = run("req -x509" + ec + "-keyout " + path("ca.key") + " -out " + path("ca.pem") +
              " -days 2 -subj '/CN=korvane test CA' -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign") &&
          run("req" + ec + "-keyout " + path("node.key") + " -out " + path("node.csr") +
              " -subj '/CN=" + kWildcard + "'") &&
          run("x509 -req -in " + path("node.csr") + " -CA " + path("ca.pem") + " -CAkey " + path("ca.key") +
              " -set_serial 2 -days 2 -extfile " + path("leaf.ext") + " -out " + path("node.pem"));
  }
  ~TestCA() { std::filesystem::remove_all(dir_); }
  // A copy would delete the same directory a second time, under the object still using it.
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  bool Ok() const { return ok_; }
  std::string CAFile() const { return path("ca.pem"); }
  std::string CertFile() const { return path("node.pem"); }
  std::string KeyFile() const { return path("node.key"); }
  std::string CertPEM() const { return read(CertFile()); }
  std::string KeyPEM() const { return read(KeyFile()); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  bool run(const std::string& args) const {
    const std::string cmd = "openssl " + args + " >" + path("openssl.log") + " 2>&1";
    const bool done = std::system(cmd.c_str()) == 0;
    // Records a test failure without throwing, with the command and its output. Each command
    // overwrites the log, so it shows the failing one.
    EXPECT_TRUE(done) << cmd << "\n" << read(path("openssl.log"));
    return done;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace korvane::testsupport
