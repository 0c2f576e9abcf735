#pragma once
// What the streams of one HTTP test share, under one mutex held only to
// update or read it: the first error, busy, the node-acknowledged bytes and
// who the node says it is.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace korvane::measure {

class WebTally {
 public:
  // The port and node headers of an answer; the first usable value of each stays.
  void Observe(const std::string& portHeader, const std::string& nodeHeader);
  // A stream's failure; the first error stays, busy sticks once reported.
  void Report(const base::Error& err, bool busy);
  // A stream's acknowledged bytes and the time of its last acknowledgement since the start.
  void AddAck(int64_t bytes, base::Duration lastAck);

  std::optional<base::Error> FirstError() const;
  bool Busy() const;
  int64_t Acked() const;
  base::Duration LastAck() const;
  int Port() const;
  std::string NodeID() const;

 private:
  mutable std::mutex mu_;
  std::optional<base::Error> err_;
  bool busy_ = false;
  int64_t acked_ = 0;
  base::Duration lastAck_{};
  std::optional<int> port_;
  std::string nodeID_;
};

}  // namespace korvane::measure
