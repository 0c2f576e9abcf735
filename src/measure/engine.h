#pragma once
// The client's measurement engine in one include: single tests against a node
// (Probe, Throughput, PingICMP, ProtocolMatrix, ProbeMTU, Trace), the decisions
// drawn from them (Analyze, Decide, Summarize, LossOrLimit, DecideMatrix,
// DecideMTU, DecideTrace) and the records they fill.
//
// Every call takes a std::stop_token: a stop (SIGINT) ends dialling,
// transfers, queueing and ping waits promptly. No call fails: failures land in
// the records (Reach and Err, or Unsupported).

#include "measure/analyze.h"
#include "measure/decide.h"
#include "measure/decide_matrix.h"
#include "measure/icmp_ping.h"
#include "measure/matrix.h"
#include "measure/mtu.h"
#include "measure/options.h"
#include "measure/probe.h"
#include "measure/summarize.h"
#include "measure/tcp_info.h"
#include "measure/throughput.h"
#include "measure/trace.h"
#include "records/records.h"
#include "records/wrap_names.h"
