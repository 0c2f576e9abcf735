/*
 * Pins down the JSON form of the measurement records in both directions. ExactText fixes the key
 * order, the keys left out at zero and the number format. The round trips send records through
 * text and compare them with the originals, and the remaining tests cover fields that stay out of
 * the JSON, lenient decoding and the errors for values of the wrong kind. Adding a field to a
 * record usually means touching the first two groups.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "fixtures.h"
#include "records/records.h"

namespace korvane::records {
namespace {

using namespace fixtures;

// The whole text is compared, so key order counts as much as content. A Result always writes its
// counters, observed_port and reach, even at zero, but leaves out keys such as wrap, samples,
// error and tcp when they are unset.
TEST(RecordsJson, ExactText) {
  struct Case {
    const char* name;
    // Holding converted JSON rather than the record lets one table mix record types.
    base::Json json;
    const char* want;
  };
  // Some absences are written and others are not. An empty evidence list or a missing matrix
  // result becomes null, but an empty sample list or hop list drops its key. A present TCPStat
  // with zero counters is written as {}, which keeps it distinct from no TCPStat at all. A hop
  // always states loss_pct, so 0 can be told from a hop that never answered, with 100.
  const Case cases[] = {
      {"full result without busy", ToJson([] {
         auto r = FullResult();
         // Set on purpose: the expected text has no busy key, so the case fails if the flag is
         // ever written.
         r.busy = true;
         return r;
       }()),
       R"({"port":443,"proto":"tcp","dir":"up","wrap":"tls","streams":4,"dur_ms":8000,"bytes":104857600,)"
       R"("mbps":104.8576,"samples":[{"t_ms":0,"mbps":95.5},{"t_ms":100,"mbps":101}],"observed_port":443,)"
       R"("node_id":"kr-01","rtt_ms":12.25,"loss_pct":0.5,"reorder_pct":0.25,"jitter_ms":1.5,"reach":"ok",)"
       R"("error":"note","tcp":{"rtt_ms":20.5,"min_rtt_ms":8.25,"retrans":3,"cwnd":10,"cwnd_bytes":14480,)"
       R"("mss":1448,"bytes_out":104857600,"streams":4}})"},
      {"bare result keeps observed_port and reach",
       ToJson(Result{.Port = 80, .Proto = "tcp", .Dir = "probe", .Reach = kReachTimeout}),
       R"({"port":80,"proto":"tcp","dir":"probe","streams":0,"dur_ms":0,"bytes":0,"mbps":0,)"
       R"("observed_port":0,"reach":"timeout"})"},
      {"a test the node did not see through",
       ToJson(Result{.Port = 443, .Reach = kReachRefused, .Err = "节点停止了响应", .NodeLost = true}),
       R"({"port":443,"proto":"","dir":"","streams":0,"dur_ms":0,"bytes":0,"mbps":0,"observed_port":0,)"
       R"("reach":"refused","error":"节点停止了响应","node_lost":true})"},
      {"zero tcp counters still written when present", ToJson(Result{.TCP = TCPStat{}}),
       R"({"port":0,"proto":"","dir":"","streams":0,"dur_ms":0,"bytes":0,"mbps":0,"observed_port":0,)"
       R"("reach":"","tcp":{}})"},
      {"progress", ToJson(Progress{.TMs = 1500, .Mbps = 88.12, .TotalMB = 10.5}),
       R"({"t_ms":1500,"mbps":88.12,"total_mb":10.5})"},
      {"matrix cell without result", ToJson(MatrixCell{.Wrap = "native", .Port = 443}),
       R"({"wrap":"native","port":443,"result":null})"},
      {"matrix cell with result",
       ToJson(
           MatrixCell{.Wrap = "rdp", .Port = 3389, .Result = Result{.Port = 3389, .Reach = kReachReserved}}),
       R"({"wrap":"rdp","port":3389,"result":{"port":3389,"proto":"","dir":"","streams":0,"dur_ms":0,)"
       R"("bytes":0,"mbps":0,"observed_port":0,"reach":"reserved"}})"},
      {"verdict without evidence",
       ToJson(Verdict{.Kind = "ok", .Title = "t", .Detail = "d", .Confidence = "low"}),
       R"({"kind":"ok","title":"t","detail":"d","confidence":"low","evidence":null,"control_ports":null})"},
      {"verdict with shape", ToJson(FullVerdict()),
       R"({"kind":"port_shaping","title":"端口 443 被限速","detail":"d","confidence":"high",)"
       R"("evidence":["a","b"],"control_ports":[80,8443],"shape":{"shaped":true,"burst_mbps":95.5,)"
       R"("steady_mbps":10.25,"knee_ms":1200,"bucket_bytes":12582912,"confidence":"medium","reason":"r"}})"},
      {"zero shape writes every key", ToJson(Shape{}),
       R"({"shaped":false,"burst_mbps":0,"steady_mbps":0,"knee_ms":0,"bucket_bytes":0,"confidence":"",)"
       R"("reason":""})"},
      {"port verdict without dir", ToJson(PortVerdict{.Port = 80, .Proto = "tcp"}),
       R"({"port":80,"proto":"tcp","verdict":{"kind":"","title":"","detail":"","confidence":"",)"
       R"("evidence":null,"control_ports":null}})"},
      {"port verdict with dir", ToJson(PortVerdict{.Port = 53, .Proto = "udp", .Dir = "down"}),
       R"({"port":53,"proto":"udp","dir":"down","verdict":{"kind":"","title":"","detail":"","confidence":"",)"
       R"("evidence":null,"control_ports":null}})"},
      {"zero tcp stat", ToJson(TCPStat{}), R"({})"},
      {"ping",
       ToJson(PingResult{.Sent = 3, .Recv = 3, .MinMs = 10.1, .AvgMs = 11.25, .MaxMs = 12.5, .MdevMs = 0.9}),
       R"({"sent":3,"recv":3,"loss_pct":0,"min_ms":10.1,"avg_ms":11.25,"max_ms":12.5,"mdev_ms":0.9})"},
      {"unsupported ping", ToJson(PingResult{.Unsupported = true, .Err = "no icmp"}),
       R"({"sent":0,"recv":0,"loss_pct":0,"min_ms":0,"avg_ms":0,"max_ms":0,"mdev_ms":0,"unsupported":true,)"
       R"("error":"no icmp"})"},
      {"mtu", ToJson(MTUResult{.PathMTU = 1500, .LocalMTU = 1500, .Probes = 7}),
       R"({"path_mtu":1500,"local_mtu":1500,"probes":7})"},
      {"IPv6 mtu and ping say their family last",
       base::Json::array({ToJson(MTUResult{.PathMTU = 1400, .Probes = 9, .Family = 6}),
                          ToJson(PingResult{.Sent = 3, .Recv = 3, .Family = 6})}),
       R"([{"path_mtu":1400,"probes":9,"family":6},{"sent":3,"recv":3,"loss_pct":0,"min_ms":0,"avg_ms":0,)"
       R"("max_ms":0,"mdev_ms":0,"family":6}])"},
      {"a result's family follows its protocol",
       ToJson(Result{.Port = 8443, .Proto = "tcp", .Family = 6, .Dir = "down"}),
       R"({"port":8443,"proto":"tcp","family":6,"dir":"down","streams":0,"dur_ms":0,"bytes":0,"mbps":0,)"
       R"("observed_port":0,"reach":""})"},
      {"bare mtu", ToJson(MTUResult{.Unsupported = true, .Err = "x"}),
       R"({"path_mtu":0,"probes":0,"unsupported":true,"error":"x"})"},
      {"trace", ToJson(FullTrace()),
       R"({"host":"kr-01.example","ip":"198.18.0.1","hops":[{"ttl":1,"ip":"198.18.0.254","rtt_ms":0.52,)"
       R"("loss_pct":0},{"ttl":2,"loss_pct":100},{"ttl":3,"ip":"198.18.0.1","rtt_ms":20.1,"loss_pct":0,)"
       R"("dest":true}],"dest_answers":true})"},
      {"bare trace", ToJson(TraceResult{.Host = "h", .Truncated = true}), R"({"host":"h","truncated":true})"},
      {"port walk", ToJson(PortWalk()),
       R"({"host":"kr-01.example","ip":"198.18.0.1","port":8443,"proto":"tcp","hops":[{"ttl":1,)"
       R"("ip":"198.18.0.254","rtt_ms":0.5,"loss_pct":0},{"ttl":2,"ip":"198.18.0.1","rtt_ms":1.25,"loss_pct":50,)"
       R"("dest":true,"reply":"refused"}],"sent":3,"reference":true})"},
      {"a later round's test",
       ToJson(Result{.Port = 80, .Proto = "tcp", .Dir = "down", .Reach = kReachOK, .Round = 2}),
       R"({"port":80,"proto":"tcp","dir":"down","streams":0,"dur_ms":0,"bytes":0,"mbps":0,)"
       R"("observed_port":0,"reach":"ok","round":2})"},
  };
  // A failed EXPECT_EQ lets the loop go on, so one run lists each case that differs, with its name
  // from the trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::DumpJson(c.json), c.want);
  }
}

// Through text and back, so float formatting takes part too.
template <class T>
void ExpectRoundTrip(const T& value) {
  // The path is record, JSON tree, text, and then a decoded record.
  auto decoded = base::DecodeJson<T>(base::DumpJson(ToJson(value)));
  // An ASSERT leaves only this helper, so the caller carries on with its next record. The scoped
  // trace in the caller tells which group failed.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  // Equality here has no tolerance, so a double has to come back with the same value it had.
  EXPECT_EQ(*decoded, value);
}

// Full records show that no listed field is lost; sparse ones show that omitted keys and nulls
// come back as the same defaults.
TEST(RecordsJson, RoundTrip) {
  {
    SCOPED_TRACE("result");
    ExpectRoundTrip(FullResult());
    // A reach outside the known constants has to survive as it is, so that a newer value is not
    // flattened on the way.
    ExpectRoundTrip(Result{.Port = 80, .Reach = "something new"});
    // 0.1 + 0.2 is 0.30000000000000004 as a double and needs 17 significant digits, so shorter
    // output would fail here. The empty TCPStat must come back as present, not as an absent one.
    ExpectRoundTrip(Result{.Mbps = 0.1 + 0.2, .RTTMs = 1e-7, .TCP = TCPStat{}});
    ExpectRoundTrip(Result{.Port = 443, .Reach = kReachOK, .Err = "e", .NodeLost = true});
  }
  {
    SCOPED_TRACE("cells, verdicts and summaries");
    ExpectRoundTrip(MatrixCell{.Wrap = "https", .Port = 443, .Result = FullResult()});
    // No Result is set, so the text holds null and decoding must give back an empty optional.
    ExpectRoundTrip(MatrixCell{.Wrap = "native", .Port = 22});
    ExpectRoundTrip(PortVerdict{.Port = 443, .Proto = "tcp", .Dir = "up", .Verdict = FullVerdict()});
    // The empty lists are written as null and must decode to empty lists again.
    ExpectRoundTrip(Verdict{});
    // 1e20 is beyond the 64-bit integers, so TotalMB only survives if it is read as a
    // floating-point number.
    ExpectRoundTrip(Progress{.TMs = 100, .Mbps = 1.25, .TotalMB = 1e20});
    ExpectRoundTrip(PingResult{.Sent = 4, .Recv = 3, .LossPct = 25, .AvgMs = 3.5, .Err = "e"});
    ExpectRoundTrip(PingResult{.Sent = 3, .Recv = 1, .Family = 6});
    ExpectRoundTrip(MTUResult{.PathMTU = 1472, .LocalMTU = 1500, .Probes = 9, .Err = "e"});
    ExpectRoundTrip(MTUResult{.PathMTU = 1400, .Probes = 11, .Family = 6});
    ExpectRoundTrip(Result{.Port = 443, .Proto = "tcp", .Family = 6, .Dir = "down"});
    ExpectRoundTrip(FullTrace());
    ExpectRoundTrip(PortWalk());
    ExpectRoundTrip(Result{.Port = 443, .Reach = kReachOK, .Round = 3});
  }
}

// Both fields are set before encoding, so finding them at their defaults afterwards shows that the
// JSON dropped them.
TEST(RecordsJson, BusyIsNotCarried) {
  Result r = FullResult();
  r.busy = true;
  r.cut = Result::Cut{1200, true};  // the engine's own note, as busy is
  auto decoded = base::DecodeJson<Result>(base::DumpJson(ToJson(r)));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->busy);
  EXPECT_FALSE(decoded->cut.has_value());
}

TEST(RecordsJson, GoDecodingRules) {
  // Unknown keys are ignored; missing keys and nulls leave zero values.
  auto r = base::DecodeJson<Result>(
      R"({"port":443,"future":{"x":[1,2]},"samples":null,"tcp":null,"reach":null,"mbps":7})");
  // The null cases cover a list, an optional record and a string. The 7 without a decimal point
  // checks that a whole number is accepted for a floating-point field.
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(*r, (Result{.Port = 443, .Mbps = 7}));

  // An empty list and null mean the same after decoding, so [] goes in and null comes out. Text
  // written by others is therefore not always reproduced byte for byte.
  auto v = base::DecodeJson<Verdict>(R"({"kind":"ok","evidence":[],"control_ports":null})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(base::DumpJson(ToJson(*v)),
            R"({"kind":"ok","title":"","detail":"","confidence":"","evidence":null,"control_ports":null})");
}

// Gives the decoder of each record type one common signature, so that a plain function pointer can
// sit in the table below. The decoded value is dropped, as only the error matters.
template <class T>
std::expected<void, base::Error> decodeAs(const base::Json& j) {
  T out{};
  return Decode(j, out);
}

// A wrong value fails the whole decode, and the message names the type and key nearest to the
// fault: a bad sample inside a Result is reported as Sample.t_ms.
TEST(RecordsJson, WrongKindsFail) {
  using Decoder = std::expected<void, base::Error> (*)(const base::Json&);
  struct Case {
    const char* text;
    Decoder decode;
    const char* mentions;
  };
  // Several cases are numbers of the right kind but out of range. 3000000000 is above 2147483647,
  // the largest 32-bit signed value, and 4294967296 is one past the largest unsigned one. 1e300
  // fits no 64-bit integer, and 1.5 is refused rather than cut to 1. In the last case the null is
  // accepted and the string after it causes the error.
  const Case cases[] = {
      {R"({"port":"x"})", decodeAs<Result>, "Result.port"},
      {R"({"bytes":1e300})", decodeAs<Result>, "Result.bytes"},
      {R"({"port":3000000000})", decodeAs<Result>, "Result.port"},
      {R"({"mbps":"fast"})", decodeAs<Result>, "Result.mbps"},
      {R"({"reach":5})", decodeAs<Result>, "Result.reach"},
      {R"({"samples":{}})", decodeAs<Result>, "Result.samples"},
      {R"({"samples":[{"t_ms":1.5}]})", decodeAs<Result>, "Sample.t_ms"},
      {R"({"tcp":{"retrans":-1}})", decodeAs<Result>, "TCPStat.retrans"},
      {R"({"tcp":{"mss":4294967296}})", decodeAs<Result>, "TCPStat.mss"},
      {R"([1,2])", decodeAs<Result>, "Result"},
      {R"({"result":"x"})", decodeAs<MatrixCell>, "Result"},
      {R"({"evidence":[1]})", decodeAs<Verdict>, "Verdict.evidence"},
      {R"({"control_ports":["80"]})", decodeAs<Verdict>, "Verdict.control_ports"},
      {R"({"shape":{"shaped":1}})", decodeAs<Verdict>, "Shape.shaped"},
      {R"({"verdict":[]})", decodeAs<PortVerdict>, "Verdict"},
      {R"({"unsupported":"yes"})", decodeAs<PingResult>, "PingResult.unsupported"},
      {R"({"path_mtu":true})", decodeAs<MTUResult>, "MTUResult.path_mtu"},
      {R"({"hops":[{"loss_pct":1.5}]})", decodeAs<TraceResult>, "Hop.loss_pct"},
      {R"({"total_mb":null,"t_ms":"0"})", decodeAs<Progress>, "Progress.t_ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = base::ParseJson(c.text);
    // The texts are valid JSON, so parsing must succeed; the failure under test belongs to the
    // decoding step alone.
    ASSERT_TRUE(parsed.has_value());
    auto r = c.decode(*parsed);
    ASSERT_FALSE(r.has_value());
    // Only the location is searched for, which leaves the rest of the wording free to change.
    EXPECT_NE(r.error().Message().find(c.mentions), std::string::npos) << r.error().Message();
  }
}

}  // namespace
}  // namespace korvane::records
