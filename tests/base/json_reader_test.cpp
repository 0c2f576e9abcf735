/*
 * Decodes JSON into plain structs and checks which fields are written, which are left alone and
 * what an error says. Each struct has a Decode function in its own namespace, where the library
 * finds it by argument type, and that function names its fields through a JsonReader. DecodeJson
 * starts from a new record, while decodeOnto starts from a given one, which makes untouched fields
 * visible.
 */
#include <gtest/gtest.h>

#include "base/json.h"

namespace korvane::test_records {

using base::Json;

struct Inner {
  int v = 0;
};

// The label given to the reader is joined with the key in errors, so a bad value here is reported
// as "Inner.v" even when Inner sits inside a Record.
std::expected<void, base::Error> Decode(const Json& j, Inner& out) {
  return base::JsonReader(j, "Inner").Field("v", out.v).Done();
}

struct Record {
  std::string name;
  int port = 0;
  unsigned count = 0;
  int64_t bytes = 0;
  uint8_t ttl = 0;
  bool ok = false;
  double rate = 0;
  base::Time at;
  std::vector<int> ports;
  std::optional<std::string> note;
  Inner inner;
};

// No call is checked on its own: the reader remembers the first failure, skips the fields after
// it, and Done returns it. Fields are taken in the order of these calls, not in the order of the
// text, so the order decides which of several problems is reported.
std::expected<void, base::Error> Decode(const Json& j, Record& out) {
  base::JsonReader r(j, "Record");
  r.Field("name", out.name).Field("port", out.port).Field("count", out.count).Field("bytes", out.bytes);
  r.Field("ttl", out.ttl).Field("ok", out.ok).Field("rate", out.rate).Field("at", out.at);
  r.Field("ports", out.ports).Field("note", out.note).Field("inner", out.inner);
  return r.Done();
}

// A record whose every field holds something other than its zero value.
Record filled() {
  return {.name = "kr-01",
          .port = 443,
          .count = 7,
          .bytes = 1 << 20,
          .ttl = 64,
          .ok = true,
          .rate = 9.5,
          .at = base::Time::FromUnix(1'700'000'000),
          .ports = {80},
          .note = "n",
          .inner = {3}};
}

// Compares field by field, so a field added to Record must be added here, in filled and in Decode,
// or the tests will not notice it.
bool same(const Record& a, const Record& b) {
  return a.name == b.name && a.port == b.port && a.count == b.count && a.bytes == b.bytes && a.ttl == b.ttl &&
         a.ok == b.ok && a.rate == b.rate && a.at == b.at && a.ports == b.ports && a.note == b.note &&
         a.inner.v == b.inner.v;
}

// Takes the record by value and decodes over it, so the caller's original stays as it was. On
// failure only the error comes back and the half-filled copy is dropped.
std::expected<Record, base::Error> decodeOnto(Record start, std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto r = Decode(*parsed, start); !r) return std::unexpected(r.error());
  return start;
}

TEST(JsonReader, ReadsEveryKind) {
  auto rec = base::DecodeJson<Record>(R"({"name":"kr-02","port":8443,"count":3,"bytes":-5,"ttl":255,"ok":true,
      "rate":12.25,"at":"2024-02-29T20:00:05+08:00","ports":[80,null,443],"note":"hi","inner":{"v":9}})");
  ASSERT_TRUE(rec.has_value()) << rec.error().Message();
  EXPECT_EQ(rec->name, "kr-02");
  EXPECT_EQ(rec->port, 8443);
  EXPECT_EQ(rec->count, 3u);
  EXPECT_EQ(rec->bytes, -5);
  EXPECT_EQ(rec->ttl, 255);
  EXPECT_TRUE(rec->ok);
  EXPECT_EQ(rec->rate, 12.25);
  // The offset from the text is kept and not converted to UTC.
  EXPECT_EQ(rec->at.RFC3339(), "2024-02-29T20:00:05+08:00");
  // A null inside an array keeps its place as a zero value, unlike a null for a whole field, which
  // changes nothing.
  EXPECT_EQ(rec->ports, (std::vector<int>{80, 0, 443}));
  EXPECT_EQ(rec->note, "hi");
  EXPECT_EQ(rec->inner.v, 9);
}

TEST(JsonReader, LeavesFieldsAloneLikeGo) {
  struct Case {
    const char* name;
    std::string_view text;
  };
  // Keys are matched with their case, so "Name" is just another unknown key and leaves name alone.
  const Case cases[] = {
      {"missing keys keep their values", "{}"},
      {"unknown keys are ignored", R"({"extra":{"deep":[1,{"x":null}]},"Name":"wrong case"})"},
      {"null leaves a field", R"({"name":null,"port":null,"at":null,"ports":null,"note":null,"inner":null})"},
      {"a null document", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = decodeOnto(filled(), c.text);
    ASSERT_TRUE(rec.has_value()) << rec.error().Message();
    EXPECT_TRUE(same(*rec, filled()));
  }
  auto fresh = base::DecodeJson<Record>("{}");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(same(*fresh, Record{}));
}

TEST(JsonReader, WrongKindsAndRangesAreErrors) {
  struct Case {
    std::string_view text;
    // A part the message must contain, so that the reader of the error can find the field. A wrong
    // kind for a whole record is reported with the struct's label instead of a key.
    std::string_view mentions;
  };
  // The numbers lie one step outside their type: 2147483648 and -2147483649 for int, 256 for
  // uint8_t, 9223372036854775808 for int64_t. A number written with a fraction is refused even
  // when whole, as 80.0 is.
  const Case cases[] = {
      {R"({"port":"80"})", "port"},
      {R"({"name":5})", "name"},
      {R"({"ok":1})", "ok"},
      {R"({"rate":"fast"})", "rate"},
      {R"({"port":1e300})", "port"},  // a float is never an integer
      {R"({"port":80.0})", "port"},
      {R"({"port":2147483648})", "port"},
      {R"({"port":-2147483649})", "port"},
      {R"({"count":-1})", "count"},  // negative into unsigned
      {R"({"ttl":256})", "ttl"},
      {R"({"bytes":9223372036854775808})", "bytes"},
      {R"({"ports":"80"})", "ports"},
      {R"({"ports":[80,1.5]})", "ports"},
      {R"({"note":true})", "note"},
      {R"({"at":"yesterday"})", "time: "},
      {R"({"at":5})", "at"},
      {R"({"inner":[1]})", "Inner"},
      {R"({"inner":{"v":"3"}})", "Inner.v"},
      {"[1]", "Record"},
      {"\"text\"", "Record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto rec = base::DecodeJson<Record>(c.text);
    ASSERT_FALSE(rec.has_value());
    EXPECT_NE(rec.error().Message().find(c.mentions), std::string::npos) << rec.error().Message();
  }
}

TEST(JsonReader, StopsAtTheFirstProblem) {
  // Both port and count are wrong, but port is read first, so count must not appear in the
  // message.
  auto rec = decodeOnto(Record{}, R"({"name":"a","port":"x","count":"y","ok":true})");
  ASSERT_FALSE(rec.has_value());
  EXPECT_NE(rec.error().Message().find("port"), std::string::npos);
  EXPECT_EQ(rec.error().Message().find("count"), std::string::npos);

  // Calls Decode directly, because decodeOnto would drop the partly filled record that is examined
  // here.
  Record out;
  auto doc = base::ParseJson(R"({"name":"a","port":"x","ok":true})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(Decode(*doc, out).has_value());
  EXPECT_EQ(out.name, "a");  // read before the problem
  EXPECT_FALSE(out.ok);      // not read after it
}

TEST(JsonReader, IntegerEdges) {
  // The counterpart of the range errors above: the extreme values themselves are accepted and
  // arrive unchanged.
  auto rec = base::DecodeJson<Record>(
      R"({"port":-2147483648,"count":4294967295,"bytes":-9223372036854775808,"ttl":0})");
  ASSERT_TRUE(rec.has_value()) << rec.error().Message();
  EXPECT_EQ(rec->port, INT32_MIN);
  EXPECT_EQ(rec->count, UINT32_MAX);
  EXPECT_EQ(rec->bytes, INT64_MIN);
}

TEST(DecodeJson, RefusesBombsAndSyntax) {
  // The depth of 100,000 has to end in an error, not in an exhausted stack.
  EXPECT_FALSE(base::DecodeJson<Record>(std::string(100'000, '[')).has_value());
  EXPECT_FALSE(base::DecodeJson<Record>("{\"name\":").has_value());
}

}  // namespace korvane::test_records
