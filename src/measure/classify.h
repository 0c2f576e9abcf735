#pragma once
// The engine's error values and the mapping from an error to the reachability
// class a user sees.

#include <optional>

#include "base/error.h"
#include "records/reach.h"

namespace korvane::measure {

// "measure: 节点正在服务另一组测试": a node answered status 2. One shared value,
// recognised with base::Is (also through wrapping).
const base::Error& ErrBusy();

// "measure: node refused the test (status %d)".
base::Error refusalError(int status);
// The error of a non-zero Ack status: ErrBusy() for 2; for 4 (a UDP cookie the
// node never took back) a refusal saying so; else a refusal.
base::Error statusError(int status);

// "i/o timeout": a deadline passed. Reports itself as a time-out.
const base::Error& timeoutError();

// "context canceled": the caller's stop token fired during a wait.
const base::Error& canceledError();

// One shared value per system error number, with the system's text in lower
// case ("connection refused"), so socket errors can be recognised by identity.
const base::Error& sysError(int errnum);

// A socket-level failure: "<op>: <system text>", wrapping sysError(errnum).
base::Error wrapErrno(const std::string& op, int errnum);

// True when the error, or one it wraps, is a time-out (a passed deadline,
// ETIMEDOUT, EAGAIN).
bool isTimeout(const base::Error& err);

// ok, timeout, refused, unreachable or error; no error is "ok".
records::Reach classify(const std::optional<base::Error>& err);

}  // namespace korvane::measure
