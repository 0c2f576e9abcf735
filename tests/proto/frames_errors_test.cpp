/*
 * Checks that the three frame parsers report the same errors in the same order of precedence.
 * `frames` supplies a valid sample of each kind and `errorOf` gives the parsers one common
 * signature, so a single table of corruptions runs against all of them. Each result is compared by
 * text and by sentinel.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "proto/frames.h"
#include "frame_bytes.h"

namespace korvane::proto {
namespace {

using Bytes = std::vector<uint8_t>;
using Parse = std::function<std::optional<base::Error>(std::span<const uint8_t>)>;

// Drops the parsed value and keeps only the error, since the parsers return different types. No
// value means the frame was accepted.
template <typename F>
Parse errorOf(F parse) {
  return [parse](std::span<const uint8_t> b) -> std::optional<base::Error> {
    auto r = parse(b);
    if (r) return std::nullopt;
    return r.error();
  };
}

struct Frame {
  const char* name;
  Parse parse;
  Bytes valid;
};

// Takes its own copy, so the valid sample stays intact for the next case. `at` must lie inside the
// frame.
Bytes withByte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

std::vector<Frame> frames() {
  Bytes udp(kUDPHeaderSize);
  UDPHeader{.Kind = kKindData, .Seq = 1}.PutHeader(udp);
  return {
      {"hello", errorOf(ParseHello), BytesOf(Hello{.Op = kOpPing, .DurMs = 1, .TestID = 9}.Marshal())},
      {"ack", errorOf(ParseAck), BytesOf(Ack{.NodeID = "n1"}.Marshal())},
      {"udp header", errorOf(ParseUDPHeader), udp},
  };
}

TEST(FramesErrorsTest, SentinelTextsAreFixed) {
  EXPECT_EQ(ErrShort().Message(), "korvane: frame too short");
  EXPECT_EQ(ErrMagic().Message(), "korvane: bad magic");
  EXPECT_EQ(ErrVersion().Message(), "korvane: unsupported version");
  EXPECT_FALSE(Is(ErrShort(), ErrMagic()));
}

// A frame with several defects reports the first in this order. Bytes 0 to 3 hold the magic and
// byte 4 the version, so changing bytes 0 and 4 together gives the magic error.
TEST(FramesErrorsTest, ParsersReportShortThenMagicThenVersion) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> mutate;
    // Held by reference because the loop below tells sentinels apart by address; a copy would
    // match none of them.
    const base::Error& sentinel;
    const char* message;
  };
  const Case cases[] = {
      {"one byte short", [](const Bytes& b) { return Bytes(b.begin(), b.end() - 1); }, ErrShort(),
       "korvane: frame too short"},
      {"empty", [](const Bytes&) { return Bytes{}; }, ErrShort(), "korvane: frame too short"},
      {"short with bad magic",
       [](const Bytes&) {
         // Wrong first letter and wrong version, but five bytes are too few, so the length error
         // wins.
         return Bytes{'X', 'R', 'V', 'N', 9};
       },
       ErrShort(), "korvane: frame too short"},
      {"bad magic", [](const Bytes& b) { return withByte(b, 3, 'n'); }, ErrMagic(), "korvane: bad magic"},
      {"bad magic and version", [](const Bytes& b) { return withByte(withByte(b, 0, 0), 4, 2); }, ErrMagic(),
       "korvane: bad magic"},
      {"version 2", [](const Bytes& b) { return withByte(b, 4, 2); }, ErrVersion(),
       "korvane: unsupported version: 2"},
      {"version 0", [](const Bytes& b) { return withByte(b, 4, 0); }, ErrVersion(),
       "korvane: unsupported version: 0"},
      {"version 255", [](const Bytes& b) { return withByte(b, 4, 255); }, ErrVersion(),
       "korvane: unsupported version: 255"},
  };
  for (const auto& f : frames()) {
    // The untouched sample must parse first, otherwise a later error could not be put down to the
    // corruption.
    ASSERT_EQ(f.parse(f.valid), std::nullopt) << f.name;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      const auto err = f.parse(c.mutate(f.valid));
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->Message(), c.message);
      // The version error adds the number it found to its text, yet must still match its sentinel.
      EXPECT_TRUE(Is(*err, c.sentinel));
      for (const auto* other : {&ErrShort(), &ErrMagic(), &ErrVersion()}) {
        if (other != &c.sentinel) {
          EXPECT_FALSE(Is(*err, *other));
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane::proto
