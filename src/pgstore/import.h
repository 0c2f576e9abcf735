#pragma once
// Moves a center's data directory (reports, users, sessions, the node table)
// into the database. Rows already there are kept as they are, so running it
// again adds nothing; everything goes in one transaction. A user whose
// address the database already has under another ID is that account: its
// sessions and reports are imported under the database's ID.

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "pgstore/conn.h"

namespace korvane::pgstore {

struct ImportCount {
  int found = 0;  // in the data directory
  int added = 0;  // new to the database
};

struct ImportCounts {
  ImportCount reports, users, sessions, nodes;
  int merged = 0;  // users found in the database by their address, under another ID
};

std::expected<ImportCounts, base::Error> Import(Conn& c, const std::filesystem::path& data);

// "报告 3/5 份 ..." for the operator: added/found per kind.
std::string DescribeImport(const ImportCounts& n);

}  // namespace korvane::pgstore
