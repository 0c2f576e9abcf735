#pragma once
// A real PostgreSQL 15 server for tests: a cluster made with initdb in a
// temporary directory, run as an unprivileged user (nobody, when the tests
// run as root, as CI does), listening only on a Unix socket in that
// directory, stopped by PID.
//
// One server serves a whole test executable: ctest starts it once before the
// executable's tests (the pg_cluster program, a ctest fixture) and stops it
// after them, and each test makes a database of its own, so tests run side by
// side. A test run without ctest starts a server of its own on first use.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/process.h"

namespace korvane::testsupport {

class PgServer {
 public:
  // Makes the cluster in a fresh temporary directory and starts it.
  static std::unique_ptr<PgServer> Start();
  // The server a ctest fixture started (its directory named by the file in
  // KORVANE_TEST_PG), else one of this process's own.
  static PgServer& Shared();

  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // A new, empty database with a name no other test uses; its connection string.
  std::string NewDatabase();
  std::string Conninfo(const std::string& database) const;
  const std::string& Dir() const { return dir_; }
  pid_t Pid() const { return pid_; }

  // Fast shutdown by PID (clients are disconnected), and the same cluster
  // started again: the database going away and coming back.
  void Stop();
  void Restart();
  // SIGSTOP to the server and every process it forked, SIGCONT back: a
  // database that hangs rather than fails (connections stay open, nothing
  // answers), then carries on. Stop thaws a frozen server first.
  void Freeze();
  void Thaw();
  // Leaves the server running when this object goes (the ctest fixture's
  // start step); StopAt stops it by the PID its directory records.
  void Detach() { owned_ = false; }
  static void StopAt(const std::string& dir);

 private:
  explicit PgServer(std::string dir) : dir_(std::move(dir)) {}
  void launch();

  std::string dir_;
  pid_t pid_ = -1;
  std::unique_ptr<Process> process_;
  bool owned_ = true;
  bool frozen_ = false;
};

}  // namespace korvane::testsupport
