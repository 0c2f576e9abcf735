#include "measure/throughput_http.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/random.h"
#include "measure/classify.h"
#include "measure/progress.h"
#include "measure/result_fill.h"
#include "measure/wrap_upload.h"
#include "measure/wrap_upload_plan.h"
#include "measure/wrap_web_tally.h"

namespace korvane::measure {
namespace {

constexpr size_t kHTTPReadBuffer = 256 * 1024;
constexpr size_t kAnswerLimit = 4096;
constexpr base::Duration kBodyGrace = std::chrono::seconds(2);
constexpr base::Duration kDownloadGrace = std::chrono::seconds(15);
constexpr base::Duration kHeaderGrace = std::chrono::seconds(5);

// Connect, TLS and the answer's header each get their time-out.
Deadline requestDeadline(const Options& opts) { return Clock::now() + 3 * opts.Timeout + kHeaderGrace; }

// Holds references to locals of throughputHTTP, which outlive the stream threads because
// runStreams joins them before it returns.
struct Test {
  const Canceler& cancel;
  const Options& opts;
  WebClient& client;
  const HeaderFunc& headers;
  Buckets& buckets;
  WebTally& tally;
};

// The empty POST that asks for the lease before the payload is made. False
// when the test ends here, with the result filled.
bool admitUpload(const Test& t, records::Result& r) {
  WebRequest req{.Method = "POST", .Target = upTarget(t.opts)};
  t.headers(req);
  const Deadline deadline = requestDeadline(t.opts);
  auto res = t.client.Do(req, deadline);
  if (!res) {
    r.Reach = classify(res.error());
    r.Err = res.error().Message();
    return false;
  }
  t.tally.Observe(res->Header("X-Korvane-Port"), res->Header("X-Korvane-Node"));
  [[maybe_unused]] auto discarded = res->ReadText(kAnswerLimit, deadline);
  if (res->Status() == 503) {
    r.busy = true;
    r.Reach = records::kReachOK;
    r.Err = "节点忙";
    return false;
  }
  if (res->Status() != 200) {
    const base::Error err(base::Sprintf("measure: 节点拒绝了上行测试（HTTP %d）", res->Status()));
    r.Reach = classify(err);
    r.Err = err.Message();
    return false;
  }
  return true;
}

void downloadStream(const Test& t, Deadline start) {
  WebRequest req{.Method = "GET", .Target = downTarget(t.opts)};
  t.headers(req);
  // Leaves room for the test itself on top of the time-out: 10 s of test and a 5 s time-out give
  // 10 + 5 + 15 = 30 s.
  auto res = t.client.Do(req, Clock::now() + t.opts.Dur + t.opts.Timeout + kDownloadGrace);
  if (!res) {
    t.tally.Report(res.error(), false);
    return;
  }
  t.tally.Observe(res->Header("X-Korvane-Port"), res->Header("X-Korvane-Node"));
  if (res->Status() != 200) {
    t.tally.Report(base::Error(base::Sprintf("measure: 节点返回 HTTP %d", res->Status())),
                   res->Status() == 503);
    return;
  }
  // start is common to all streams, so bytes are placed on one time line whichever connection
  // brought them.
  readBody(*res, t.buckets, start, t.opts.Dur);
}

void uploadOne(const Test& t, std::span<const uint8_t> payload, Deadline start) {
  const UploadOutcome out = uploadStream(t.cancel, t.client, upTarget(t.opts), t.headers, payload,
                                         t.opts.RateKbps, start, t.opts.Dur, t.buckets, t.tally);
  t.tally.AddAck(out.Acked, out.LastAck);
  if (out.Err) t.tally.Report(*out.Err, out.Busy);
}

std::vector<uint8_t> randomPayload() {
  std::vector<uint8_t> buf(kUploadPayload);
  // Random bytes keep compressing links honest; zeros still measure the rest.
  if (!base::RandomBytes(buf)) std::fill(buf.begin(), buf.end(), uint8_t{0});
  return buf;
}

// One thread per stream; a stream whose thread cannot start is reported.
void runStreams(const Test& t, std::span<const uint8_t> payload, Deadline start) {
  // The jthreads join when this vector is destroyed, so a return means that the streams have ended
  // and the payload span is no longer in use.
  std::vector<std::jthread> tasks;
  for (int i = 0; i < t.opts.Streams; ++i) {
    try {
      tasks.emplace_back([&t, payload, start] {
        if (t.opts.Dir == "up") {
          uploadOne(t, payload, start);
        } else {
          downloadStream(t, start);
        }
      });
    } catch (const std::system_error& e) {
      t.tally.Report(base::Error(std::string("measure: cannot start stream: ") + e.what()), false);
    }
  }
}

// Steps after the streams: busy or failed when nothing moved, else the figures.
void finish(records::Result& r, const Test& t, int64_t total, Deadline start) {
  if (total == 0) {
    const auto err = t.tally.FirstError();
    if (t.tally.Busy()) {
      r.busy = true;
      r.Reach = records::kReachOK;
      r.Err = err ? err->Message() : "";
      return;
    }
    if (err) {
      r.Reach = classify(*err);
      r.Err = err->Message();
      return;
    }
  }
  r.Reach = records::kReachOK;
  r.ObservedPort = t.tally.Port();
  r.NodeID = t.tally.NodeID();
  base::Duration rateDur = t.opts.Dur;
  const base::Duration lastAck = t.tally.LastAck();
  if (t.opts.Dir == "up" && lastAck > base::Duration::zero() && lastAck < rateDur) rateDur = lastAck;
  r.Bytes = total;
  r.Mbps = mbps(total, rateDur);
  r.Samples = toSamples(t.buckets.Snapshot(), Clock::now() - start);
}

}  // namespace

std::string downTarget(const Options& opts) {
  std::string target = base::Sprintf("/kv/down?ms=%d&t=%s", wholeMs(opts.Dur), testKey(opts.TestID).c_str());
  if (opts.RateKbps != 0) target += "&kbps=" + std::to_string(opts.RateKbps);
  return target;
}

std::string upTarget(const Options& opts) { return "/kv/up?t=" + testKey(opts.TestID); }

void readBody(WebResponse& body, Buckets& buckets, Deadline start, base::Duration dur) {
  std::vector<uint8_t> buf(kHTTPReadBuffer);
  const Deadline last = start + dur + kBodyGrace;
  for (;;) {
    auto n = body.ReadBody(buf, last);
    if (!n) return;  // the end of the body, or a failure: what was counted stands
    const Deadline now = Clock::now();
    // Added before the time check, so the chunk that crosses the limit still counts.
    buckets.Add(now - start, static_cast<int64_t>(*n));
    if (now > last) return;
  }
}

records::Result throughputHTTP(const Canceler& cancel, const Options& in) {
  Options opts = in;
  opts.Dur = std::min(opts.Dur, kMaxHTTPDur);
  records::Result r = startResult(opts, "tcp", opts.Streams);
  WebClient client(cancel, opts);
  const HeaderFunc headers = headersFor(opts, webBase(opts));
  Buckets buckets(opts.Dur);
  WebTally tally;
  const Test t{cancel, opts, client, headers, buckets, tally};
  const bool up = opts.Dir == "up";
  std::vector<uint8_t> payload;
  if (up) {
    if (!admitUpload(t, r)) return r;
    payload = randomPayload();
  }
  const Deadline start = Clock::now();
  auto watch = watchProgress(buckets, start, opts.Dur, opts.OnProgress);
  runStreams(t, payload, start);
  watch->Stop();
  finish(r, t, up ? tally.Acked() : buckets.Sum(), start);
  return r;
}

}  // namespace korvane::measure
