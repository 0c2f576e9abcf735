/*
 * Defines the one error object that marks storage failures.
 */
#include "account/accounts.h"

namespace korvane::account {

const base::Error& ErrStorage() {
  static const base::Error e("account: storage");
  return e;
}

}  // namespace korvane::account
