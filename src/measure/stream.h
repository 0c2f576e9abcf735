#pragma once
// One negotiated test connection: the open socket and the node's Ack.

#include "measure/conn.h"
#include "proto/frames.h"

namespace korvane::measure {

struct Stream {
  Conn conn;
  proto::Ack ack;  // status 0
};

}  // namespace korvane::measure
