#pragma once
// The client's measurement engine in one include: single tests against a node
// (Probe, Throughput, PingICMP, ProtocolMatrix, ProbeMTU, Trace) and the
// records they fill. The decisions drawn from them are in verdict/.
//
// Every call takes a std::stop_token: a stop (SIGINT) ends dialling,
// transfers, queueing and ping waits promptly. No call fails: failures land in
// the records (Reach and Err, or Unsupported).

#include "measure/icmp_ping.h"
#include "measure/matrix.h"
#include "measure/mtu.h"
#include "measure/options.h"
#include "measure/probe.h"
#include "measure/tcp_info.h"
#include "measure/throughput.h"
#include "measure/trace.h"
#include "records/records.h"
#include "records/wrap_names.h"
