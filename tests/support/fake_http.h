#pragma once
// A stand-in HTTP server on a loopback port of its own: it answers every
// request with one fixed answer and keeps each request's line ("POST /x"), so
// a test can see what a client sent, or that it sent nothing.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testsupport {

// A whole HTTP/1.1 answer with a JSON body and its length.
std::string HttpAnswer(const std::string& status, const std::string& body);

class FakeHttp {
 public:
  // Builds the whole answer from the whole request (head and body).
  using Responder = std::function<std::string(const std::string& request)>;
  explicit FakeHttp(std::string answer);
  explicit FakeHttp(Responder respond);
  ~FakeHttp();
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  // "METHOD target" of each request so far.
  std::vector<std::string> Requests() const;
  // Each request whole, as it arrived.
  std::vector<std::string> RawRequests() const;

 private:
  void serve();
  void answer(int conn);

  Responder respond_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> raw_;
  std::thread thread_;
};

}  // namespace korvane::testsupport
