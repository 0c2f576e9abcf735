#pragma once
// Asio's reactor keeps one small record per descriptor it has had open at
// once and reuses those records, never freeing them. Made during a
// connection flood they land one by one between the flood's own allocations,
// and once the flood is gone each pins a page the allocator cannot hand back:
// a node that met 12,000 connections kept ~25 MB for a few MB of records.
// Made at start, in one run, they sit side by side.

#include <boost/asio/io_context.hpp>

#include <cstddef>

namespace korvane::node {

// Has `io`'s reactor make `count` records now (fewer when descriptors run
// out), by opening that many sockets on it and closing them again. Returns how
// many it made.
size_t ReserveReactorRecords(boost::asio::io_context& io, size_t count);

// How many records each of `contexts` contexts should hold in advance: a
// share of kReactorRecords, bounded by the descriptors this process may open.
size_t ReactorRecordsPerContext(size_t contexts);

inline constexpr size_t kReactorRecords = 16384;

}  // namespace korvane::node
