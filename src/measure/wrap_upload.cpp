/*
 * Runs one upload stream as a sequence of POSTs, where the next starts only after the previous
 * answer is read. Each round waits for the pacer, sends a prefix of the payload, checks the
 * acknowledged count, credits the buckets and picks the next size. The first failure ends the
 * stream, and bytes acknowledged until then are kept.
 */
#include "measure/wrap_upload.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "measure/wrap_upload_plan.h"
#include "proto/pacer.h"

namespace korvane::measure {
namespace {

constexpr size_t kAnswerLimit = 4096;

struct ChunkAnswer {
  int status = 0;
  std::string text;
};

// One POST and the first 4096 bytes of its answer, all by `end`.
std::expected<ChunkAnswer, base::Error> postChunk(WebClient& client, const WebRequest& req, Deadline end,
                                                  WebTally& seen) {
  auto res = client.Do(req, end);
  if (!res) return std::unexpected(res.error());
  // The body shares the request's deadline, and the headers are observed only once it has been
  // read.
  auto text = res->ReadText(kAnswerLimit, end);
  if (!text) return std::unexpected(text.error());
  seen.Observe(res->Header("X-Korvane-Port"), res->Header("X-Korvane-Node"));
  return ChunkAnswer{res->Status(), std::move(*text)};
}

}  // namespace

std::optional<int64_t> ackedBytes(const std::string& answer, size_t sent) {
  auto doc = base::ParseJson(answer);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto it = doc->find("bytes");
  if (it == doc->end()) return std::nullopt;
  // Non-negative integers parse as unsigned; negatives and fractions are no count.
  if (!it->is_number_unsigned()) return std::nullopt;
  // Taking the minimum before the cast keeps huge counts from turning negative: 9000 claimed for
  // 4096 sent gives 4096.
  return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), sent));
}

UploadOutcome uploadStream(const Canceler& cancel, WebClient& client, const std::string& target,
                           const HeaderFunc& headers, std::span<const uint8_t> payload, uint32_t rateKbps,
                           Deadline start, base::Duration dur, Buckets& buckets, WebTally& seen) {
  UploadOutcome out;
  const Deadline end = start + dur;
  std::optional<TimerSlack> slack;
  if (rateKbps != 0) slack.emplace();
  proto::Pacer pacer(rateKbps);
  const ChunkPlan plan = chunkPlan(rateKbps);
  // Keeps payload.first(chunk) in range; nextChunk holds the same bound when it doubles.
  size_t chunk = std::min(plan.First, payload.size());
  while (Clock::now() < end) {
    if (const auto wait = pacer.Due(static_cast<int64_t>(chunk)); wait > base::Duration::zero()) {
      if (!cancel.SleepUntil(Clock::now() + wait)) break;
    }
    // The pacing sleep may have run past the end.
    if (Clock::now() >= end) break;
    // Taken after the sleep, so pacing delay counts neither as request time for nextChunk nor in
    // the buckets.
    const Deadline sent = Clock::now();
    WebRequest req{.Method = "POST", .Target = target, .Headers = {}, .Body = payload.first(chunk)};
    headers(req);
    const auto answer = postChunk(client, req, end, seen);
    if (!answer) {
      // A request cut by the end is simply not counted; before anything
      // was acknowledged a failure is the stream's result.
      if (out.Acked == 0 && Clock::now() < end) out.Err = answer.error();
      break;
    }
    const int status = answer->status;
    if (status == 503) {
      if (out.Acked == 0) {
        out.Busy = true;
        out.Err = base::Error("measure: 节点忙");
      }
      // Once something was acknowledged, a 503 just ends the stream, with neither Busy nor Err
      // set.
      break;
    }
    // A status other than 200 and an unreadable count are handled alike.
    const auto acked = status == 200 ? ackedBytes(answer->text, chunk) : std::nullopt;
    if (!acked) {
      if (out.Acked == 0) out.Err = base::Error(base::Sprintf("measure: 节点返回 HTTP %d", status));
      break;
    }
    const Deadline now = Clock::now();
    out.LastAck = now - start;
    spread(buckets, sent - start, now - start, *acked);
    out.Acked += *acked;
    chunk = nextChunk(chunk, now - sent, plan, payload.size());
  }
  return out;
}

}  // namespace korvane::measure
