// The ctest fixture around a test executable's shared PostgreSQL server:
// "start FILE" makes and starts a cluster and writes its directory into
// FILE; "stop FILE" stops that server by its PID and removes the cluster.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/postgres.h"

int main(int argc, char** argv) {
  using korvane::testsupport::PgServer;
  if (argc != 3) {
    std::fprintf(stderr, "usage: pg_cluster start|stop FILE\n");
    return 2;
  }
  const std::string cmd = argv[1], file = argv[2];
  if (cmd == "start") {
    auto s = PgServer::Start();
    std::ofstream(file) << s->Dir() << "\n";
    s->Detach();
    return 0;
  }
  if (cmd == "stop") {
    std::ifstream in(file);
    std::string dir;
    std::getline(in, dir);
    if (!dir.empty()) PgServer::StopAt(dir);
    std::remove(file.c_str());
    return 0;
  }
  return 2;
}
