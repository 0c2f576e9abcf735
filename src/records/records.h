#pragma once
// Every measurement record, for code that handles several of them.

#include "records/human_bytes.h"
#include "records/mtu_result.h"
#include "records/ping_result.h"
#include "records/reach.h"
#include "records/result.h"
#include "records/round2.h"
#include "records/tcp_stat.h"
#include "records/trace_result.h"
#include "records/verdict.h"
