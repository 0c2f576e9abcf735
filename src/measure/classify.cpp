/*
 * Builds the engine's errors around shared static values and maps them back to reachability
 * classes. wrapErrno and refusalError add context but keep a shared value as the cause, which
 * isTimeout and classify then look for with base::Is. The message text decides only when none of
 * the causes classify checks is found.
 */
#include "measure/classify.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "proto/frames.h"

namespace korvane::measure {
namespace {

// Linux error numbers stay well below this; anything above shares one value.
constexpr int kMaxErrno = 256;

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

const base::Error& ErrBusy() {
  static const base::Error err("measure: 节点正在服务另一组测试");
  return err;
}

namespace {

// The node answered and declined: its text says "refused", but nothing sent
// a reset, so it must not be read as the refused class.
const base::Error& nodeRefusal() {
  static const base::Error err("measure: node refused the test");
  return err;
}

}  // namespace

// For status 3 the text contains "refused", yet classify gives kReachError, because the wrapped
// nodeRefusal() is tested before the text.
base::Error refusalError(int status) {
  return base::Error::Wrap(base::Sprintf("measure: node refused the test (status %d)", status),
                           nodeRefusal());
}

// Expects a non-zero status: zero would also come out as a refusal.
base::Error statusError(int status) {
  if (status == proto::kStatusBusy) return ErrBusy();
  if (status == proto::kStatusCookie) {
    return base::Error::Wrap("measure: 节点要求回传地址验证码，回传后仍未放行（源地址或端口可能在途中变了）",
                             nodeRefusal());
  }
  return refusalError(status);
}

const base::Error& timeoutError() {
  static const base::Error err("i/o timeout");
  return err;
}

const base::Error& canceledError() {
  static const base::Error err("context canceled");
  return err;
}

const base::Error& sysError(int errnum) {
  // Built once on first use and never resized, so the returned references stay valid and base::Is
  // can compare against them.
  static const std::vector<base::Error> table = [] {
    std::vector<base::Error> t;
    t.reserve(kMaxErrno + 1);
    for (int i = 0; i <= kMaxErrno; ++i)
      t.emplace_back(lowerFirst(strerrordesc_np(i) ? strerrordesc_np(i) : "unknown error"));
    return t;
  }();
  // Numbers out of range, such as -1 or 300, share the last entry and so cannot be told apart by
  // identity.
  if (errnum < 0 || errnum > kMaxErrno) return table[kMaxErrno];
  return table[static_cast<size_t>(errnum)];
}

base::Error wrapErrno(const std::string& op, int errnum) {
  const base::Error& cause = sysError(errnum);
  return base::Error::Wrap(op + ": " + cause.Message(), cause);
}

// EAGAIN counts because a socket call that gives up after its own time limit reports that number.
bool isTimeout(const base::Error& err) {
  return base::Is(err, timeoutError()) || base::Is(err, sysError(ETIMEDOUT)) ||
         base::Is(err, sysError(EAGAIN));
}

// The order matters: known causes come first, then the node's own refusal, and the text last. A
// cancelled wait matches none of them and ends as kReachError.
records::Reach classify(const std::optional<base::Error>& err) {
  if (!err) return records::kReachOK;
  if (isTimeout(*err)) return records::kReachTimeout;
  if (base::Is(*err, sysError(ECONNREFUSED))) return records::kReachRefused;
  if (base::Is(*err, sysError(EHOSTUNREACH)) || base::Is(*err, sysError(ENETUNREACH)))
    return records::kReachUnreachable;
  if (base::Is(*err, nodeRefusal())) return records::kReachError;
  // For errors that carry no known cause, such as text from elsewhere; lowered first, so
  // "Connection Refused" matches as well.
  const std::string text = lower(err->Message());
  if (contains(text, "refused")) return records::kReachRefused;
  if (contains(text, "unreachable")) return records::kReachUnreachable;
  if (contains(text, "timeout") || contains(text, "timed out")) return records::kReachTimeout;
  return records::kReachError;
}

}  // namespace korvane::measure
