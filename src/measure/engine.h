#pragma once
// The client's measurement engine in one include: single tests against a node
// (Probe, Throughput, ProtocolMatrix) and the records they fill. The path
// diagnostics (ping, MTU, trace) are in path/, the decisions in verdict/.
//
// Every call takes a std::stop_token: a stop (SIGINT) ends dialling,
// transfers and queueing promptly. No call fails: failures land in the
// records (Reach and Err).

#include "measure/matrix.h"
#include "measure/options.h"
#include "measure/probe.h"
#include "measure/tcp_info.h"
#include "measure/throughput.h"
#include "records/records.h"
#include "records/wrap_names.h"
