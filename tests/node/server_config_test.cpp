/*
 * Builds servers from small configs and checks what construction settles before any socket
 * matters: filled-in defaults, refused configs with their exact error text, and the port readouts.
 * The `cfg` helper supplies the mode and port lists under test, while the tables run each variant
 * through `Server::New`. Only the last test calls `Run`, with a config that makes it fail at once,
 * so no thread is needed.
 */
#include <gtest/gtest.h>

#include "node/server.h"

namespace korvane::node {
namespace {

// NodeID is filled in here so that a case fails for the reason it names; the case about a missing
// NodeID has to clear it again.
Config cfg(std::string mode, std::vector<uint16_t> ports, std::vector<uint16_t> reserved) {
  Config c;
  c.NodeID = "kr-01";
  c.Mode = std::move(mode);
  c.Ports = PortSet{std::move(ports)};
  c.Reserved = PortSet{std::move(reserved)};
  c.Logger = [](const std::string&) {};
  return c;
}

TEST(ServerNew, AppliesDefaultsAndRefusesBadConfigs) {
  auto range = Server::New(cfg("", {80}, {}));
  ASSERT_TRUE(range.has_value());
  const Config& c = (*range)->Cfg();
  EXPECT_EQ(c.Mode, "range");
  // An empty reserved list becomes port 22 in range mode, whereas capture mode refuses the same
  // empty list below.
  EXPECT_EQ((*range)->Reserved(), "22");
  EXPECT_EQ(c.CapturePort, 9999);
  EXPECT_EQ(c.MaxDurMs, 60000u);
  EXPECT_EQ(c.MaxStreams, 16);
  EXPECT_EQ((*range)->Payload().size(), 1u << 20);

  struct Case {
    Config in;
    const char* err;
  } cases[] = {
      {[] {
         auto c = cfg("range", {80}, {22});
         c.NodeID.clear();
         return c;
       }(),
       "node: NodeID is required"},
      {cfg("range", {}, {22}), "node: range mode needs at least one port"},
      {cfg("capture", {}, {}), "node: capture mode refuses to start with an empty reserved port list"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.err);
    auto s = Server::New(k.in);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Message(), k.err);
  }
  // Another mode text gets neither range mode's default nor its check.
  auto other = Server::New(cfg("weird", {}, {}));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)->Reserved(), "");
}

// A reserved port is not suggested, and 0 means none is left: 80 and 8080 give 8080, but reserving
// 8080 moves the answer to 80. Capture mode has no port list to pick from, yet still yields 8443
// when only 443 is reserved.
TEST(ServerReadouts, SuggestedControlAndPorts) {
  struct Case {
    Config in;
    int control;
    const char* ports;
  } cases[] = {
      {cfg("range", {80, 8080}, {22}), 8080, "80,8080"},
      {cfg("range", {80, 8080}, {8080}), 80, "80,8080"},
      {cfg("range", {22, 5201, 9000}, {22}), 5201, "22,5201,9000"},
      {cfg("range", {22}, {22}), 0, "22"},
      {cfg("capture", {}, {443}), 8443, "1-65535 (capture, reserved: 443)"},
      {cfg("capture", {}, {22, 443, 3389, 5201, 8080, 8443}), 0,
       "1-65535 (capture, reserved: 22,443,3389,5201,8080,8443)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ports);
    auto s = Server::New(k.in);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ((*s)->SuggestedControl(), k.control);
    EXPECT_EQ((*s)->Ports(), k.ports);
  }
}

// `New` accepts this config, because the overlap of requested and reserved ports is reported by
// `Run`.
TEST(ServerRun, FailsWhenEveryPortIsReservedAndCloseTwiceIsHarmless) {
  auto s = Server::New(cfg("range", {22}, {22}));
  ASSERT_TRUE(s.has_value());
  auto run = (*s)->Run();
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Message(), "node: every requested port is reserved");
  (*s)->Close();
  (*s)->Close();
  EXPECT_FALSE((*s)->QueueState().Busy);
}

}  // namespace
}  // namespace korvane::node
