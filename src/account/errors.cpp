/*
 * Each error is a function-local static, built once on first call even when threads race, so the
 * returned references stay usable while other files' static objects are still being initialised.
 */
#include "account/errors.h"

namespace korvane::account {

const base::Error& ErrBadAddress() {
  static const base::Error e("邮箱地址不合法");
  return e;
}
const base::Error& ErrNoCode() {
  static const base::Error e("验证码不存在或已过期，请重新获取");
  return e;
}
const base::Error& ErrWrongCode() {
  static const base::Error e("验证码不对");
  return e;
}
const base::Error& ErrTooMany() {
  static const base::Error e("验证码输错次数过多，请重新获取");
  return e;
}
const base::Error& ErrNoSuchUser() {
  static const base::Error e("account: no such user");
  return e;
}
const base::Error& ErrUnknownToken() {
  static const base::Error e("account: unknown or expired token");
  return e;
}

}  // namespace korvane::account
