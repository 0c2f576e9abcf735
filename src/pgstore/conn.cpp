#include "pgstore/conn.h"

#include <poll.h>

#include <libpq-fe.h>

#include "base/format.h"
#include "base/log.h"

namespace korvane::pgstore {
namespace {

// libpq's messages run over several lines; a log line is one.
std::string oneLine(std::string text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    const bool space = c == '\n' || c == '\t' || c == ' ' || c == '\r';
    if (space) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// What the server says unasked, as a log line rather than raw stderr: its
// warnings and the end of a session (a shutdown); plain notices ("already
// exists, skipping") are no news.
void logNotice(void*, const PGresult* r) {
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  const std::string s = severity ? severity : "";
  if (s == "NOTICE" || s == "INFO" || s == "LOG" || s == "DEBUG") return;
  base::Logf("pgstore: %s", oneLine(PQresultErrorMessage(r)).c_str());
}

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

// The server's primary message and its SQLSTATE: the detail may quote a
// row's values (an address, say), which have no place in a log line.
std::string resultError(const PGresult* r) {
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  std::string text = oneLine(primary ? primary : PQresStatus(PQresultStatus(r)));
  if (state) text += base::Sprintf(" (SQLSTATE %s)", state);
  return text;
}

bool okStatus(ExecStatusType s) { return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK; }

}  // namespace

const base::Error& ErrDatabase() {
  static const base::Error err("pgstore: database");
  return err;
}

base::Error StorageError(std::string_view package, const base::Error& cause, const base::Error& sentinel) {
  return base::Error::Wrap(std::string(package) + ": " + cause.Message(), sentinel);
}

Params& Params::Text(std::string_view v) {
  std::string s;
  s.reserve(v.size());
  for (char c : v) {
    if (c == '\0') {
      s += "\xEF\xBF\xBD";
    } else {
      s += c;
    }
  }
  values_.push_back(std::move(s));
  null_.push_back(false);
  return *this;
}

Params& Params::Int(int64_t v) { return Text(std::to_string(v)); }
Params& Params::Bool(bool v) { return Text(v ? "true" : "false"); }

Params& Params::Null() {
  values_.emplace_back();
  null_.push_back(true);
  return *this;
}

std::vector<const char*> Params::Pointers() const {
  std::vector<const char*> out;
  for (size_t i = 0; i < values_.size(); ++i) out.push_back(null_[i] ? nullptr : values_[i].c_str());
  return out;
}

Result::Result(pg_result* r) : r_(r, PQclear) {}
int Result::Rows() const { return PQntuples(r_.get()); }
bool Result::IsNull(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
std::string Result::Text(int row, int col) const {
  return std::string(PQgetvalue(r_.get(), row, col), static_cast<size_t>(PQgetlength(r_.get(), row, col)));
}
int64_t Result::Int(int row, int col) const { return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10); }
bool Result::Bool(int row, int col) const { return PQgetvalue(r_.get(), row, col)[0] == 't'; }
int64_t Result::Affected() const { return std::strtoll(PQcmdTuples(r_.get()), nullptr, 10); }

std::expected<std::unique_ptr<Conn>, base::Error> Conn::Open(const std::string& conninfo) {
  // Defaults first: what the operator's string says wins over them, except
  // the encoding, which every text this program sends is in.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"5", "korvanectl", conninfo.c_str(), "UTF8", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (c == nullptr) return std::unexpected(base::Error::Wrap("pgstore: out of memory", ErrDatabase()));
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string why = oneLine(PQerrorMessage(c));
    PQfinish(c);
    return std::unexpected(base::Error::Wrap("pgstore: connect: " + why, ErrDatabase()));
  }
  std::unique_ptr<Conn> conn(new Conn(c));
  PQsetNoticeReceiver(c, logNotice, nullptr);
  PQsetnonblocking(c, 1);
  // An answer is given only after its commit is on disk: a database set to
  // commit asynchronously is overruled for this session.
  auto sync = conn->Exec("SELECT current_setting('synchronous_commit')");
  if (!sync) return std::unexpected(sync.error());
  if (sync->Text(0, 0) == "off") {
    if (auto on = conn->Exec("SET synchronous_commit TO on"); !on) return std::unexpected(on.error());
  }
  return conn;
}

Conn::~Conn() { PQfinish(c_); }

bool Conn::Ok() const {
  return !broken_ && PQstatus(c_) == CONNECTION_OK && PQtransactionStatus(c_) == PQTRANS_IDLE;
}

bool Conn::Alive() {
  if (!Ok()) return false;
  // Nothing arrives unasked on an idle session of the pool: whatever is
  // there (a shutdown notice, the end of the stream) means it is over.
  pollfd p{PQsocket(c_), POLLIN, 0};
  if (::poll(&p, 1, 0) != 0) {
    broken_ = true;
    return false;
  }
  return true;
}

std::string Conn::Describe() const {
  const char* host = PQhost(c_);
  const char* port = PQport(c_);
  return base::Sprintf("%s@%s:%s", PQdb(c_), host ? host : "", port ? port : "");
}

base::Error Conn::fail(std::string_view what) {
  const std::string why = oneLine(PQerrorMessage(c_));
  if (PQstatus(c_) != CONNECTION_OK) broken_ = true;
  return base::Error::Wrap("pgstore: " + std::string(what) + (why.empty() ? "" : ": " + why), ErrDatabase());
}

std::expected<void, base::Error> Conn::send(std::string_view sql, const Params& params) {
  const std::string text(sql);
  const auto values = params.Pointers();
  if (PQsendQueryParams(c_, text.c_str(), params.Size(), nullptr, values.data(), nullptr, nullptr, 0) == 0)
    return std::unexpected(fail("send"));
  return {};
}

std::expected<void, base::Error> Conn::flush(Clock::time_point deadline) {
  for (;;) {
    const int r = PQflush(c_);
    if (r == 0) return {};
    if (r < 0) return std::unexpected(fail("write"));
    pollfd p{PQsocket(c_), POLLIN | POLLOUT, 0};
    const int n = ::poll(&p, 1, msUntil(deadline));
    if (n == 0) {
      broken_ = true;
      return std::unexpected(base::Error::Wrap("pgstore: write timed out", ErrDatabase()));
    }
    if (n > 0 && (p.revents & POLLIN) && PQconsumeInput(c_) == 0) return std::unexpected(fail("read"));
  }
}

std::expected<void, base::Error> Conn::wait(Clock::time_point deadline) {
  while (PQisBusy(c_)) {
    pollfd p{PQsocket(c_), POLLIN, 0};
    const int n = ::poll(&p, 1, msUntil(deadline));
    if (n == 0) {
      // The answer may still come; the connection cannot be reused either way.
      broken_ = true;
      return std::unexpected(base::Error::Wrap("pgstore: no answer in time", ErrDatabase()));
    }
    if (PQconsumeInput(c_) == 0) return std::unexpected(fail("read"));
  }
  return {};
}

std::expected<pg_result*, base::Error> Conn::next(Clock::time_point deadline) {
  if (auto w = wait(deadline); !w) return std::unexpected(w.error());
  return PQgetResult(c_);
}

std::expected<Result, base::Error> Conn::finish(Clock::time_point deadline) {
  if (auto f = flush(deadline); !f) return std::unexpected(f.error());
  std::optional<Result> first;
  std::optional<base::Error> err;
  for (;;) {
    auto r = next(deadline);
    if (!r) return std::unexpected(r.error());
    if (*r == nullptr) break;
    Result res(*r);
    if (!okStatus(PQresultStatus(*r)) && !err)
      err = base::Error::Wrap("pgstore: " + resultError(*r), ErrDatabase());
    if (!first) first = std::move(res);
  }
  if (err) {
    if (PQstatus(c_) != CONNECTION_OK) broken_ = true;
    return std::unexpected(*err);
  }
  if (!first) return std::unexpected(fail("no result"));
  return *first;
}

std::expected<Result, base::Error> Conn::Exec(std::string_view sql, const Params& params) {
  if (broken_) return std::unexpected(base::Error::Wrap("pgstore: connection lost", ErrDatabase()));
  const auto deadline = Clock::now() + kStatementDeadline;
  if (auto s = send(sql, params); !s) return std::unexpected(s.error());
  return finish(deadline);
}

std::expected<void, base::Error> Conn::Script(std::string_view sql) {
  if (broken_) return std::unexpected(base::Error::Wrap("pgstore: connection lost", ErrDatabase()));
  const auto deadline = Clock::now() + kStatementDeadline;
  const std::string text(sql);
  if (PQsendQuery(c_, text.c_str()) == 0) return std::unexpected(fail("send"));
  if (auto r = finish(deadline); !r) return std::unexpected(r.error());
  return {};
}

std::expected<std::vector<Result>, base::Error> Conn::Batch(const std::vector<Statement>& statements) {
  if (broken_) return std::unexpected(base::Error::Wrap("pgstore: connection lost", ErrDatabase()));
  const auto deadline = Clock::now() + kStatementDeadline;
  if (PQenterPipelineMode(c_) == 0) return std::unexpected(fail("pipeline"));
  // Whatever happens below, the connection leaves pipeline mode or is dropped.
  struct leave {
    Conn* c;
    ~leave() {
      if (c->broken_ || PQexitPipelineMode(c->c_) == 1) return;
      // A null may still be owed after the sync point.
      if (PGresult* extra = PQgetResult(c->c_)) PQclear(extra);
      if (PQexitPipelineMode(c->c_) == 0) c->broken_ = true;
    }
  } leaving{this};
  for (const Statement& st : statements)
    if (auto s = send(st.sql, st.params); !s) return std::unexpected(s.error());
  if (PQpipelineSync(c_) == 0) return std::unexpected(fail("sync"));
  if (auto f = flush(deadline); !f) return std::unexpected(f.error());
  // Results arrive in order, each statement's followed by a null, up to the
  // sync point, which arrives once the implicit transaction has committed
  // (or rolled back after an error).
  std::vector<Result> out;
  std::optional<base::Error> err;
  bool open = false;  // the last result's statement has not seen its null yet
  int nulls = 0;
  for (;;) {
    auto r = next(deadline);
    if (!r) return std::unexpected(r.error());
    if (*r == nullptr) {
      open = false;
      if (++nulls > 2) break;
      continue;
    }
    nulls = 0;
    Result res(*r);
    const ExecStatusType st = PQresultStatus(*r);
    if (st == PGRES_PIPELINE_SYNC) break;
    if (open && st != PGRES_PIPELINE_ABORTED) continue;  // a further result of one statement
    if (!okStatus(st) && !err) err = base::Error::Wrap("pgstore: " + resultError(*r), ErrDatabase());
    out.push_back(std::move(res));
    open = true;
  }
  if (out.size() != statements.size() || nulls > 2) {
    broken_ = true;
    return std::unexpected(base::Error::Wrap("pgstore: pipeline out of step", ErrDatabase()));
  }
  if (err) return std::unexpected(*err);
  return out;
}

std::expected<std::vector<std::string>, base::Error> Conn::Notifications(std::chrono::milliseconds timeout) {
  std::vector<std::string> out;
  auto drain = [&] {
    while (PGnotify* n = PQnotifies(c_)) {
      out.emplace_back(n->extra ? n->extra : "");
      PQfreemem(n);
    }
  };
  if (PQconsumeInput(c_) == 0) return std::unexpected(fail("read"));
  drain();
  if (!out.empty()) return out;
  pollfd p{PQsocket(c_), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
    if (PQconsumeInput(c_) == 0) return std::unexpected(fail("read"));
    drain();
  }
  if (PQstatus(c_) != CONNECTION_OK) return std::unexpected(fail("listen"));
  return out;
}

}  // namespace korvane::pgstore
