#pragma once
// The center's tables, created and upgraded at start in one transaction.
// Their version is kept in the database; a center that finds a newer one
// than it knows refuses to start rather than write what it does not know.

#include <expected>

#include "base/error.h"
#include "pgstore/conn.h"

namespace korvane::pgstore {

// The newest schema this program knows.
int SchemaVersion();

// Brings the database up to SchemaVersion(); the version it found. Centers
// starting together take turns (an advisory lock), so one creates and the
// others find the tables made.
std::expected<int, base::Error> Migrate(Conn& c);

}  // namespace korvane::pgstore
