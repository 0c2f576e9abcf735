/*
 * Fixes the two 19-byte RDP connection frames byte for byte and checks which leading bytes make a
 * buffer count as a connection request. Cases that change one byte of the request, or cut it
 * short, tie the result to a single difference.
 */
#include "proto/rdp.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::proto {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 2 and 3 hold the total length, 0x0013 = 19. Byte 4 is 0x0E = 14, the number of bytes after
// it.
const Bytes kRequest = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
// Differs from the request in two places: the X.224 code in byte 5 and the negotiation type in
// byte 11.
const Bytes kConfirm = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};

TEST(RDPTest, PreambleFramesAreByteExact) {
  const auto request = RDPConnectRequest();
  const auto confirm = RDPConnectConfirm();
  EXPECT_EQ(Bytes(request.begin(), request.end()), kRequest);
  EXPECT_EQ(Bytes(confirm.begin(), confirm.end()), kConfirm);
}

TEST(RDPTest, RecognisesAConnectionRequestByTPKTAndX224Code) {
  auto with = [](size_t at, uint8_t value) {
    Bytes b = kRequest;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool want;
  };
  // Bytes 0, 1 and 5 decide these cases, which is why six bytes are enough and five are too few.
  const Case cases[] = {
      {"connection request", kRequest, true},
      {"connection confirm", kConfirm, false},
      {"byte 5 D0", with(5, 0xD0), false},
      {"first 6 bytes suffice", Bytes(kRequest.begin(), kRequest.begin() + 6), true},
      {"5 bytes", Bytes(kRequest.begin(), kRequest.begin() + 5), false},
      {"empty", Bytes{}, false},
      {"TPKT version 4", with(0, 0x04), false},
      {"TPKT reserved byte set", with(1, 0x01), false},
      {"length indicator is not checked", with(4, 0x2A), true},
      {"negotiation is not checked", with(11, 0x02), true},
      {"native hello magic", Bytes{'K', 'R', 'V', 'N', 1, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRDPConnectRequest(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace korvane::proto
