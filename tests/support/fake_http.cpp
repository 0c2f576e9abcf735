/*
 * Serves HTTP on a real loopback socket from one background thread. The thread takes connections
 * one after another: it reads a request, records it under the mutex, sends the responder's answer
 * and closes. The socket is already listening when the thread starts, so a client may connect as
 * soon as the constructor returns.
 */
#include "support/fake_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace korvane::testsupport {

std::string HttpAnswer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

FakeHttp::FakeHttp(std::string answer) : FakeHttp([answer](const std::string&) { return answer; }) {}

FakeHttp::FakeHttp(Responder respond) : respond_(std::move(respond)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();  // loopback with port 0 does not fail on a working test machine
  // The port was left at 0 for bind, so the kernel picked a free one, which getsockname has just
  // written into `addr`.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeHttp::~FakeHttp() {
  // The order matters: the thread must have left accept before the descriptor is closed, or it
  // could go on using a number that has been given to another file.
  shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
  thread_.join();
  close(fd_);
}

std::string FakeHttp::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeHttp::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeHttp::RawRequests() const {
  std::lock_guard lock(mu_);
  return raw_;
}

void FakeHttp::serve() {
  for (;;) {
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    answer(conn);
    close(conn);
  }
}

// Reads the head and a Content-Length body, then answers.
void FakeHttp::answer(int conn) {
  // A client that stalls for five seconds ends the read; what has arrived by then is still
  // recorded and answered.
  timeval tv{.tv_sec = 5, .tv_usec = 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buf[16384];
  size_t need = std::string::npos;
  while (need == std::string::npos || in.size() < need) {
    const ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    const size_t head = in.find("\r\n\r\n");
    if (need == std::string::npos && head != std::string::npos) {
      const size_t at = in.find("Content-Length: ");
      // With the head ending at offset 80 and "Content-Length: 20", need is 80 + 4 + 20 = 104
      // bytes. The 16 skips the header's name, colon and space; without that exact spelling the
      // body counts as empty.
      need = head + 4 +
             (at != std::string::npos && at < head ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0);
    }
  }
  {
    // Recorded before answering, so a client that has its answer finds the request in the lists.
    // The lock ends before respond_ runs, so a responder may read them too.
    std::lock_guard lock(mu_);
    requests_.push_back(in.substr(0, in.find(" HTTP/")));
    raw_.push_back(in);
  }
  const std::string answer = respond_(in);
  for (size_t at = 0; at < answer.size();) {
    const ssize_t n = send(conn, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace korvane::testsupport
