#pragma once
// One negotiated test connection: the open socket and the node's Ack.

#include "measure/conn.h"
#include "proto/frames.h"

namespace korvane::measure {

struct Stream {
  Conn conn;
  proto::Ack ack;  // status 0
  // When its Hello went out: the node's time for the stream starts after it,
  // so its data runs until this plus the duration at the earliest.
  Deadline hello{};
};

}  // namespace korvane::measure
