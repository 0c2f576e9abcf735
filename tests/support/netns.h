#pragma once
// Network namespaces for lab tests (root only): each Netns is created on
// construction and deleted, with everything in it, on destruction.

#include <functional>
#include <string>
#include <vector>

namespace korvane::testsupport {

bool IsRoot();
// Runs a shell command; returns its exit status.
int Sh(const std::string& command);

class Netns {
 public:
  // A fresh namespace named `prefix` plus the process ID, with loopback up.
  explicit Netns(const std::string& prefix);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& Name() const { return name_; }
  bool Ok() const { return ok_; }
  // Runs a shell command inside the namespace; returns its exit status.
  int Run(const std::string& command) const;
  // argv prefixed so that a Process runs it inside the namespace.
  std::vector<std::string> Exec(std::vector<std::string> argv) const;
  // Runs `fn` on a thread that has entered the namespace (sockets it opens live there).
  void Within(const std::function<void()>& fn) const;

 private:
  std::string name_;
  bool ok_ = false;
};

// Joins two namespaces with a veth pair: `addrA` and `addrB` in CIDR form
// ("198.18.0.1/24"); false when a step failed. The ends are named "kva" and
// "kvb", then `tag` (a letter or two, for a process with several links) and
// the process ID.
bool Link(const Netns& a, const std::string& addrA, const Netns& b, const std::string& addrB,
          const std::string& tag = "");
// Adds `cidr` to `dev` in `ns`; for an IPv6 address the device skips
// duplicate address detection (its link-local address too, when added before
// the device comes up), so that it is usable at once.
bool AddAddress(const Netns& ns, const std::string& dev, const std::string& cidr);
// The name of a Link end: side 'a' or 'b'.
std::string LinkDev(char side, const std::string& tag = "");

}  // namespace korvane::testsupport
