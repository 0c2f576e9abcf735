#pragma once
// One connection to PostgreSQL. Every statement's values travel apart from
// its text (outside input never becomes SQL), every wait has a deadline, and
// a connection that failed mid-way is closed for the pool to replace.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct pg_conn;
struct pg_result;

namespace korvane::pgstore {

// The cause of every database failure: unreachable, lost, timed out, refused.
const base::Error& ErrDatabase();

// A database failure as a store reports it: "<package>: <cause>", recognised
// by the store's own sentinel (the handlers answer 503 for it).
base::Error StorageError(std::string_view package, const base::Error& cause, const base::Error& sentinel);

inline constexpr auto kStatementDeadline = std::chrono::seconds(10);

// The values of one statement ($1, $2, ...), in text form.
class Params {
 public:
  // A text; NUL bytes, which no PostgreSQL text can hold, become U+FFFD.
  Params& Text(std::string_view v);
  Params& Int(int64_t v);
  Params& Bool(bool v);
  Params& Null();

  int Size() const { return static_cast<int>(values_.size()); }
  // Pointers into the values (nullptr for NULL), valid while this lives.
  std::vector<const char*> Pointers() const;

 private:
  std::vector<std::string> values_;
  std::vector<bool> null_;
};

class Result {
 public:
  explicit Result(pg_result* r);
  int Rows() const;
  bool IsNull(int row, int col) const;
  std::string Text(int row, int col) const;
  int64_t Int(int row, int col) const;
  bool Bool(int row, int col) const;
  // The number of rows a command touched (INSERT, UPDATE, DELETE).
  int64_t Affected() const;

 private:
  std::shared_ptr<pg_result> r_;
};

struct Statement {
  std::string sql;
  Params params;
};

class Conn {
 public:
  // Connects with `conninfo` (a libpq connection string or URI), in UTF-8.
  static std::expected<std::unique_ptr<Conn>, base::Error> Open(const std::string& conninfo);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One statement.
  std::expected<Result, base::Error> Exec(std::string_view sql, const Params& params = {});
  // Several statements without parameters in one text (a schema step).
  std::expected<void, base::Error> Script(std::string_view sql);
  // The statements in one round trip and one transaction, committed once
  // every one succeeded (the pipeline's implicit transaction); their results
  // in order. One failure rolls back all of them.
  std::expected<std::vector<Result>, base::Error> Batch(const std::vector<Statement>& statements);
  // Whether the connection is still usable.
  bool Ok() const;
  // Ok, and the server has not closed it meanwhile (as a restarted server
  // does with every idle session); never waits. For idle sessions that
  // listen to nothing.
  bool Alive();
  // Waits up to `timeout` for a notification on a channel this connection
  // listens to; its payload, or nothing (also on a time-out).
  std::expected<std::vector<std::string>, base::Error> Notifications(std::chrono::milliseconds timeout);

  // The database's name and host as the log may show them (never the password).
  std::string Describe() const;

 private:
  explicit Conn(pg_conn* c) : c_(c) {}
  std::expected<void, base::Error> send(std::string_view sql, const Params& params);
  std::expected<void, base::Error> flush(std::chrono::steady_clock::time_point deadline);
  std::expected<void, base::Error> wait(std::chrono::steady_clock::time_point deadline);
  // A statement's results up to its end: the first, or the first error.
  std::expected<Result, base::Error> finish(std::chrono::steady_clock::time_point deadline);
  // The next result of the pipeline or statement; null at its end.
  std::expected<pg_result*, base::Error> next(std::chrono::steady_clock::time_point deadline);
  base::Error fail(std::string_view what);

  pg_conn* c_;
  bool broken_ = false;
};

}  // namespace korvane::pgstore
