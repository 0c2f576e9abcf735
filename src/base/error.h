#pragma once
// Error values that keep their cause, so a caller can recognise a sentinel
// through any number of wrappings (what Go's %w and errors.Is give).

#include <memory>
#include <string>
#include <string_view>

namespace korvane::base {

class Error {
 public:
  // A new error; two errors made separately are never Is-equal, even with the same text.
  explicit Error(std::string message);

  // An error whose text is `message` and whose cause is `cause`; the caller has
  // already put the cause's text into `message` where the format wanted it.
  static Error Wrap(std::string message, const Error& cause);

  const std::string& Message() const { return node_->message; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return node_->cause.get(); }

  // True when `err` is `target` or wraps it somewhere down its chain.
  friend bool Is(const Error& err, const Error& target);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

bool Is(const Error& err, const Error& target);

}  // namespace korvane::base
