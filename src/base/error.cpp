/*
 * Copies of an Error share one immutable node, and that node is its identity: Is walks the cause
 * chain comparing node pointers, not message texts.
 */
#include "base/error.h"

namespace korvane::base {

Error::Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::make_shared<const Error>(cause)}));
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace korvane::base
