/*
 * Lends connections to callers and opens new ones on demand, up to a fixed number. Exec and Batch
 * go through With, which acquires a connection, runs the work and releases it. One mutex guards
 * the idle list, the count of those lent out and the quiet spell after a failed connect; waiting
 * callers are woken when a slot comes free.
 */
#include "pgstore/pool.h"

#include "base/log.h"

namespace korvane::pgstore {

// A size of 0 becomes 1, since with no slots every acquire would time out.
Pool::Pool(std::string conninfo, size_t size, std::chrono::milliseconds wait)
    : conninfo_(std::move(conninfo)), size_(std::max<size_t>(size, 1)), wait_(wait) {}

// Idle plus lent connections stay within size_, because a new one is opened only once the idle
// list is empty and a slot is free.
std::expected<std::unique_ptr<Conn>, base::Error> Pool::acquire() {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  while (idle_.empty() && out_ >= size_) {
    // The condition is tested again on a time-out, as a connection may have come back just at the
    // deadline.
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && out_ >= size_)
      return std::unexpected(base::Error::Wrap("pgstore: every connection is busy", ErrDatabase()));
  }
  while (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    if (!c->Alive()) continue;  // closed by the server while it waited here
    ++out_;
    return c;
  }
  // Checked after the idle list, so a live idle connection is still lent during the quiet spell.
  if (std::chrono::steady_clock::now() < quietUntil_)
    return std::unexpected(base::Error::Wrap(lastFailure_, ErrDatabase()));
  // The slot is taken before unlocking, so other threads cannot exceed the size while this one
  // connects without the lock.
  ++out_;
  lock.unlock();
  auto c = Conn::Open(conninfo_);
  lock.lock();
  if (!c) {
    --out_;
    quietUntil_ = std::chrono::steady_clock::now() + kReconnectQuiet;
    lastFailure_ = c.error().Message();
    freed_.notify_one();
    return std::unexpected(c.error());
  }
  return std::move(*c);
}

void Pool::release(std::unique_ptr<Conn> c) {
  std::lock_guard lock(mu_);
  --out_;
  if (c && c->Ok()) idle_.push_back(std::move(c));
  freed_.notify_one();
}

// Whether the connection is kept depends on its own state, not on the result of `work`. It goes
// back as it is, so `work` must end any transaction it began.
std::expected<void, base::Error> Pool::With(const std::function<std::expected<void, base::Error>(Conn&)>& work) {
  auto c = acquire();
  if (!c) return std::unexpected(c.error());
  auto r = work(**c);
  release(std::move(*c));
  return r;
}

std::expected<Result, base::Error> Pool::Exec(std::string_view sql, const Params& params) {
  // Result has no default constructor, hence the optional. The lambda reports success even when
  // the statement failed: the statement's error travels in `out`, and `r` fails only if no
  // connection was had.
  std::optional<std::expected<Result, base::Error>> out;
  auto r = With([&](Conn& c) -> std::expected<void, base::Error> {
    out = c.Exec(sql, params);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return std::move(*out);
}

std::expected<std::vector<Result>, base::Error> Pool::Batch(const std::vector<Statement>& statements) {
  std::optional<std::expected<std::vector<Result>, base::Error>> out;
  auto r = With([&](Conn& c) -> std::expected<void, base::Error> {
    out = c.Batch(statements);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return std::move(*out);
}

std::expected<int64_t, base::Error> CountRows(Pool& pool, std::string_view sql) {
  auto r = pool.Exec(sql);
  if (!r) return std::unexpected(r.error());
  return r->Int(0, 0);
}

int64_t CountOrZero(Pool& pool, std::string_view sql, std::string_view what) {
  auto n = CountRows(pool, sql);
  if (!n) {
    base::Logf("%s: count: %s", std::string(what).c_str(), n.error().Message().c_str());
    return 0;
  }
  return *n;
}

}  // namespace korvane::pgstore
