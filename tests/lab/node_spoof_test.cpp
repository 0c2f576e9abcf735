// Spoofed UDP Hellos across real links: an attacker namespace sends Hellos
// whose source address belongs to a victim namespace; the node answers the
// victim, which counts every byte it receives and answers nothing. The node
// must send the victim no more than 1.5 times what arrived "from" it, and a
// real client must still measure through the cookie step.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "proto/frames.h"
#include "support/native_client.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kSpoofNode = "198.18.0.1";
constexpr const char* kSpoofAttacker = "198.18.0.2";
constexpr const char* kSpoofVictim = "198.18.1.2";
constexpr int kSpoofPort = 7001;

class SpoofLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v nft >/dev/null && command -v ip >/dev/null") != 0) GTEST_SKIP() << "nft or ip missing";
    nodeNs = std::make_unique<Netns>("kvspnode");
    attackerNs = std::make_unique<Netns>("kvspatk");
    victimNs = std::make_unique<Netns>("kvspvic");
    ASSERT_TRUE(nodeNs->Ok() && attackerNs->Ok() && victimNs->Ok());
    ASSERT_TRUE(Link(*nodeNs, std::string(kSpoofNode) + "/24", *attackerNs, std::string(kSpoofAttacker) + "/24"));
    ASSERT_TRUE(Link(*nodeNs, "198.18.1.1/24", *victimNs, std::string(kSpoofVictim) + "/24", "v"));
    // The attacker sends from the victim's address; the node takes a packet
    // from any source on any link, as a host on the internet does.
    ASSERT_EQ(attackerNs->Run("ip addr add " + std::string(kSpoofVictim) + "/32 dev lo"), 0);
    ASSERT_EQ(nodeNs->Run("sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf." + LinkDev('a') +
                          ".rp_filter=0"),
              0);
    // What arrives at the node from the victim's address, and what reaches
    // the victim, counted at the interfaces (IP packets, headers included);
    // the victim drops every IP packet, so it never answers.
    ASSERT_EQ(nodeNs->Run(counterRules(LinkDev('a'), std::string("ip saddr ") + kSpoofVictim, "")), 0);
    ASSERT_EQ(victimNs->Run(counterRules(LinkDev('b', "v"), "meta protocol ip", "meta protocol ip drop")), 0);
    node = std::make_unique<Process>(nodeNs->Exec({BinPath("korvaned"), "--id", "lab-node", "--bind", kSpoofNode,
                                                   "--ports", std::to_string(kSpoofPort), "--iperf3", ""}));
    ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
  }
  // The node stops before its namespaces go.
  void TearDown() override { node.reset(); }

  static std::string counterRules(const std::string& dev, const std::string& match, const std::string& then) {
    return "nft add table netdev lab && nft add counter netdev lab seen && "
           "nft add chain netdev lab in '{ type filter hook ingress device " +
           dev + " priority 0; }' && nft add rule netdev lab in " + match + " counter name seen" +
           (then.empty() ? "" : " && nft add rule netdev lab in " + then);
  }

  static int64_t counted(const Netns& ns) {
    Process p(ns.Exec({"nft", "list", "counter", "netdev", "lab", "seen"}));
    p.Wait(5s);
    std::smatch m;
    const std::string out = p.Stdout();
    if (!std::regex_search(out, m, std::regex(R"(bytes (\d+))"))) return -1;
    return std::stoll(m[1]);
  }

  std::unique_ptr<Netns> nodeNs, attackerNs, victimNs;
  std::unique_ptr<Process> node;
};

// A UDP socket bound to the victim's address and `port` in the attacker's namespace.
Fd forgedSocket(int port) {
  Fd fd(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kSpoofVictim, &a.sin_addr);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSpoofPort);
  inet_pton(AF_INET, kSpoofNode, &to.sin_addr);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return Fd();
  return fd;
}

std::vector<uint8_t> frame(const proto::Hello& h, size_t size = proto::kHelloSize) {
  const auto bytes = h.Marshal();
  std::vector<uint8_t> d(bytes.begin(), bytes.end());
  d.resize(size);
  return d;
}

std::vector<uint8_t> endDatagram() {
  std::vector<uint8_t> d(proto::kUDPHeaderSize);
  proto::UDPHeader{proto::kKindEnd, 0, 0}.PutHeader(d);
  return d;
}

// Every Hello a client can send, each from a forged address: the 60-second
// downloads of 60,000-byte datagrams on streams 0-15 (each from its own
// port, as the flood that was reported), again with a made-up cookie, an
// upload and a ping followed by end datagrams, MTU probes up to 1472 bytes,
// and the refusals (unknown op, no duration, stream 16).
std::vector<std::pair<int, std::vector<uint8_t>>> spoofedDatagrams() {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  const uint64_t group = NewTestID();
  for (uint32_t i = 0; i < 16; ++i) {
    proto::Hello h{proto::kOpDownload, 0, 60000, 0, 60000, i, group};
    out.emplace_back(40000 + i, frame(h));
    out.emplace_back(40000 + i, frame(h));  // repeated: re-sent Acks
    h.Cookie = 0x5EED0000 + i;
    out.emplace_back(40000 + i, frame(h));
  }
  out.emplace_back(40100, frame({proto::kOpDownload, 0, 60000, 0, 60000, 16, group}));
  out.emplace_back(40101, frame({proto::kOpUpload, 0, 60000, 0, 60000, 0, NewTestID()}));
  for (int i = 0; i < 3; ++i) out.emplace_back(40101, endDatagram());
  out.emplace_back(40102, frame({proto::kOpPing, 0, 60000, 0, 0, 0, NewTestID()}));
  out.emplace_back(40102, endDatagram());
  for (size_t size : {40, 520, 996, 1472}) {
    out.emplace_back(40103, frame({proto::kOpPing, proto::kFlagMTUProbe, 0, 0, 0, 0, NewTestID()}, size));
  }
  out.emplace_back(40104, frame({9, 0, 1000, 0, 0, 0, NewTestID()}));
  out.emplace_back(40104, frame({proto::kOpDownload, 0, 0, 0, 0, 0, NewTestID()}));
  return out;
}

TEST_F(SpoofLab, ForgedHellosGetTheVictimAtMostOneAndAHalfTimesTheirBytes) {
  attackerNs->Within([&] {
    for (const auto& [port, d] : spoofedDatagrams()) {
      Fd fd = forgedSocket(port);
      ASSERT_TRUE(fd) << port;
      ASSERT_EQ(send(fd.get(), d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
  });
  // Long enough for any stream the Hellos started to show by the megabyte.
  std::this_thread::sleep_for(2s);
  const int64_t in = counted(*nodeNs);
  const int64_t out = counted(*victimNs);
  std::printf("spoofed: the node received %lld bytes from the victim's address and sent it %lld (ratio %.3f)\n",
              static_cast<long long>(in), static_cast<long long>(out), in > 0 ? double(out) / double(in) : 0.0);
  ASSERT_GT(in, 0) << "the forged datagrams reached the node";
  EXPECT_GT(out, 0) << "every Hello is answered (the cookie Acks, the refusals)";
  EXPECT_LE(2 * out, 3 * in) << "more than 1.5 times";
  EXPECT_LT(out, 64 * 1024) << "the node streamed toward the forged address";
}

uint16_t checksum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A SYN with a Linux client's options (60 bytes on the wire) from the
// victim's address and `port`, sent raw in the attacker's namespace.
bool sendForgedSYN(uint16_t port) {
  std::vector<uint8_t> seg = {
      static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), kSpoofPort >> 8, kSpoofPort & 0xFF,  // ports
      0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0,  // sequence, acknowledgment
      0xA0, 0x02, 0xFA, 0xF0, 0, 0, 0, 0,  // 40-byte header, SYN, window, checksum, urgent
      2, 4, 0x05, 0xB4, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 3, 7,  // MSS, SACK, TS, NOP, WS
  };
  in_addr src{}, dst{};
  inet_pton(AF_INET, kSpoofVictim, &src);
  inet_pton(AF_INET, kSpoofNode, &dst);
  std::vector<uint8_t> pseudo(12);
  std::memcpy(pseudo.data(), &src, 4);
  std::memcpy(pseudo.data() + 4, &dst, 4);
  pseudo[9] = IPPROTO_TCP;
  pseudo[11] = static_cast<uint8_t>(seg.size());
  pseudo.insert(pseudo.end(), seg.begin(), seg.end());
  const uint16_t sum = checksum(pseudo);
  seg[16] = static_cast<uint8_t>(sum >> 8);
  seg[17] = static_cast<uint8_t>(sum);
  Fd fd(socket(AF_INET, SOCK_RAW, IPPROTO_TCP));
  sockaddr_in from{AF_INET, 0, src, {}}, to{AF_INET, 0, dst, {}};
  return bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
         sendto(fd.get(), seg.data(), seg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(seg.size());
}

// A spoofed SYN is answered by the kernel, which sends its SYN-ACK again
// toward an address that never answers: 5 times over 31 s by default. The
// node's listeners ask for one repetition, or none when the system says so.
TEST_F(SpoofLab, AForgedSYNGetsTheVictimTwoSynAcksAtMost) {
  struct Case {
    const char* name;
    const char* sysctl;
    int64_t synAcks;
  } cases[] = {{"the kernel's default, 5", nullptr, 2}, {"tcp_synack_retries=0", "0", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sysctl != nullptr) {
      node.reset();
      ASSERT_EQ(nodeNs->Run(std::string("sysctl -qw net.ipv4.tcp_synack_retries=") + c.sysctl), 0);
      node = std::make_unique<Process>(nodeNs->Exec({BinPath("korvaned"), "--id", "lab-node", "--bind",
                                                     kSpoofNode, "--ports", std::to_string(kSpoofPort),
                                                     "--iperf3", ""}));
      ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
    }
    const int64_t before = counted(*victimNs);
    bool sent = false;
    attackerNs->Within([&] { sent = sendForgedSYN(41000); });
    ASSERT_TRUE(sent);
    // The kernel's own schedule resends at 1 s and 3 s; by 4.5 s a third
    // SYN-ACK would have gone out.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(counted(*victimNs) - before, c.synAcks * 60) << "60-byte SYN-ACKs for one 60-byte SYN";
  }
}

// A real client of this version, at its own address, through the cookie step.
TEST_F(SpoofLab, ARealClientStillMeasuresUDPBothWays) {
  std::vector<std::string> argv = {BinPath("korvane"), "port",      std::to_string(kSpoofPort), "--udp", "--up",
                                   "--dur",            "2s",        "--rate-mbps",         "20",    "--to",
                                   kSpoofNode,          "--json"};
  Process p(attackerNs->Exec(argv));
  const auto code = p.Wait(60s);
  ASSERT_TRUE(code) << p.Stderr();
  const Json report = Json::parse(p.Stdout(), nullptr, false);
  ASSERT_TRUE(report.is_object()) << p.Stderr();
  int measured = 0;
  for (const auto& t : report["tests"]) {
    SCOPED_TRACE(t.dump());
    EXPECT_EQ(t.value("reach", ""), "ok");
    EXPECT_EQ(t.value("err", ""), "");
    EXPECT_NEAR(t.value("mbps", 0.0), 20.0, 2.0);
    ++measured;
  }
  EXPECT_EQ(measured, 2) << "download and upload";
}

}  // namespace
}  // namespace korvane::testsupport
