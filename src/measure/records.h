#pragma once
// Every measurement record, for code that handles several of them.

#include "measure/human_bytes.h"
#include "measure/mtu_result.h"
#include "measure/ping_result.h"
#include "measure/reach.h"
#include "measure/result.h"
#include "measure/round2.h"
#include "measure/tcp_stat.h"
#include "measure/trace_result.h"
#include "measure/verdict.h"
