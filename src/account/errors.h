#pragma once
// The store's errors with fixed texts; the center tells them apart by identity.

#include "base/error.h"

namespace korvane::account {

const base::Error& ErrBadAddress();  // "邮箱地址不合法"
const base::Error& ErrNoCode();      // "验证码不存在或已过期，请重新获取"
const base::Error& ErrWrongCode();   // "验证码不对"
const base::Error& ErrTooMany();     // "验证码输错次数过多，请重新获取"
const base::Error& ErrNoSuchUser();  // "account: no such user"
// A session or handoff token that signs nobody in: unknown, expired, spent.
const base::Error& ErrUnknownToken();  // "account: unknown or expired token"

}  // namespace korvane::account
