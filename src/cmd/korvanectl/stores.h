#pragma once
// The center's stores, chosen at start: files under --data (the default) or
// PostgreSQL with --db / KORVANE_DB. Whatever fails here is fatal.

#include <cstddef>
#include <memory>
#include <string>

#include "options.h"

namespace korvane::report {
class Reports;
class Nodes;
}  // namespace korvane::report
namespace korvane::account {
class Accounts;
}
namespace korvane::mailer {
class Limiter;
}
namespace korvane::pgstore {
class Pool;
}

namespace korvane::center {

struct Stores {
  // First: the stores below use its connections until they are gone.
  std::unique_ptr<pgstore::Pool> pool;
  std::unique_ptr<report::Reports> reports;
  std::unique_ptr<report::Nodes> nodes;
  std::unique_ptr<account::Accounts> accounts;
  std::shared_ptr<mailer::Limiter> mailRL;  // login codes and forwarding
  std::shared_ptr<mailer::Limiter> reqRL;   // publishing and look-ups that miss
  std::string where;                        // for the start-up line: the directory or the database

  Stores();
  ~Stores();
  Stores(Stores&&) noexcept;
};

// The `threads` of the database pool share the database's connections, a
// few more than they are.
Stores OpenStores(const Options& o, size_t threads);

// `korvanectl import`: the exit status.
int RunImport(const ImportOptions& o);

}  // namespace korvane::center
