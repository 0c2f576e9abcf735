/*
 * Converts the protocol's structs to and from byte arrays, each field at a fixed offset. Every
 * Marshal or PutHeader has a parse function that reads the same offsets, so the two must change
 * together. Parsing checks the length before it touches a field, accepts longer input and ignores
 * what follows the frame. UDPHello builds on ParseHello to tell a greeting from the other
 * datagrams that reach the same socket.
 */
#include "proto/frames.h"

#include <algorithm>
#include <type_traits>

#include "base/format.h"

namespace korvane::proto {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {'K', 'R', 'V', 'N'};

// `out` must have room for sizeof(T) bytes; nothing here checks it.
template <typename T>
void putBE(uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  const auto bits = static_cast<U>(value);
  // Shifting the value rather than copying its memory makes the result independent of the host's
  // byte order: for the 16-bit 0x9001, i = 0 shifts by 8 and writes 0x90, i = 1 shifts by 0 and
  // writes 0x01.
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
}

template <typename T>
T getBE(const uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  // Gathers the bits unsigned and converts only at the end, so a negative time comes back as it
  // was sent.
  for (size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>((bits << 8) | in[i]);
  return static_cast<T>(bits);
}

// Fills bytes 0 to 4; byte 5 is left to the caller for its op, status or kind.
void putMagic(uint8_t* out) {
  std::copy(kMagic.begin(), kMagic.end(), out);
  out[4] = kVersion;
}

// The checks every frame but Summary shares: size, magic, version.
std::expected<void, base::Error> checkFrame(std::span<const uint8_t> bytes, size_t size) {
  // Has to come first: the checks below read bytes 0 to 4 without looking at the length.
  if (bytes.size() < size) return std::unexpected(ErrShort());
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::unexpected(ErrMagic());
  if (bytes[4] != kVersion) {
    // The message gains the version received, as in "korvane: unsupported version: 2", and
    // ErrVersion() goes along as the wrapped error.
    return std::unexpected(base::Error::Wrap(
        base::Sprintf("%s: %d", ErrVersion().Message().c_str(), static_cast<int>(bytes[4])), ErrVersion()));
  }
  return {};
}

}  // namespace

// Built on the first call, so it can be used even while other globals are being initialized.
const base::Error& ErrShort() {
  static const base::Error err("korvane: frame too short");
  return err;
}

const base::Error& ErrMagic() {
  static const base::Error err("korvane: bad magic");
  return err;
}

const base::Error& ErrVersion() {
  static const base::Error err("korvane: unsupported version");
  return err;
}

std::array<uint8_t, kHelloSize> Hello::Marshal() const {
  std::array<uint8_t, kHelloSize> out{};
  putMagic(out.data());
  out[5] = Op;
  putBE(&out[6], Flags);
  putBE(&out[8], DurMs);
  putBE(&out[12], RateKbps);
  putBE(&out[16], PayloadSize);
  putBE(&out[20], StreamIdx);
  putBE(&out[24], TestID);
  putBE(&out[32], Cookie);
  return out;
}

std::expected<Hello, base::Error> ParseHello(std::span<const uint8_t> bytes) {
  if (auto ok = checkFrame(bytes, kHelloSize); !ok) return std::unexpected(ok.error());
  Hello h;
  h.Op = bytes[5];
  h.Flags = getBE<uint16_t>(&bytes[6]);
  h.DurMs = getBE<uint32_t>(&bytes[8]);
  h.RateKbps = getBE<uint32_t>(&bytes[12]);
  h.PayloadSize = getBE<uint32_t>(&bytes[16]);
  h.StreamIdx = getBE<uint32_t>(&bytes[20]);
  h.TestID = getBE<uint64_t>(&bytes[24]);
  h.Cookie = getBE<uint64_t>(&bytes[32]);
  return h;
}

std::optional<Hello> UDPHello(std::span<const uint8_t> head, size_t datagramSize) {
  // A receive buffer may be larger than the datagram, and leftover bytes must not be parsed: with
  // 20 bytes received into a 64-byte buffer, `head` shrinks to 20 and ParseHello finds it too
  // short.
  if (head.size() > datagramSize) head = head.first(datagramSize);
  auto h = ParseHello(head);
  // A client's 40-byte upload datagram (header + zero filler) also parses as a
  // Hello; only its TestID, which no client sends as 0, tells it apart.
  if (!h || h->TestID == 0) return std::nullopt;
  // At exactly 40 bytes any op passes, even an unknown one. At 1400 bytes only a ping with the
  // probe flag does; the same datagram with Flags 0 yields nothing.
  if (datagramSize == kHelloSize || (h->Op == kOpPing && h->Flags == kFlagMTUProbe)) return *h;
  return std::nullopt;
}

std::optional<Hello> UDPHello(std::span<const uint8_t> datagram) {
  return UDPHello(datagram, datagram.size());
}

std::array<uint8_t, kAckSize> Ack::Marshal() const {
  std::array<uint8_t, kAckSize> out{};
  putMagic(out.data());
  out[5] = Status;
  putBE(&out[6], ObservedPort);
  // A longer ID is cut at 32 bytes; a shorter one is padded by the zeros `out` starts with.
  std::copy_n(NodeID.begin(), std::min(NodeID.size(), kNodeIDSize), &out[8]);
  // Bytes 40 to 47 have two meanings and Status alone picks one, so ParseAck has to branch on the
  // same test.
  if (Status == kStatusCookie) {
    putBE(&out[40], Cookie);
  } else {
    putBE(&out[40], ServerNanos);
  }
  return out;
}

std::expected<Ack, base::Error> ParseAck(std::span<const uint8_t> bytes) {
  if (auto ok = checkFrame(bytes, kAckSize); !ok) return std::unexpected(ok.error());
  Ack a;
  a.Status = bytes[5];
  a.ObservedPort = getBE<uint16_t>(&bytes[6]);
  const auto id = bytes.subspan(8, kNodeIDSize);
  // The first zero ends the ID. One that fills all 32 bytes has no zero, so find returns the end
  // and the whole field is taken.
  a.NodeID.assign(id.begin(), std::find(id.begin(), id.end(), 0));
  if (a.Status == kStatusCookie) {
    a.Cookie = getBE<uint64_t>(&bytes[40]);
  } else {
    a.ServerNanos = getBE<int64_t>(&bytes[40]);
  }
  return a;
}

std::array<uint8_t, kSummarySize> Summary::Marshal() const {
  std::array<uint8_t, kSummarySize> out{};
  putBE(&out[0], Bytes);
  putBE(&out[8], Packets);
  putBE(&out[16], HighestSeq);
  // Ends at byte 28; the last four bytes of the frame stay zero.
  putBE(&out[24], DurMs);
  return out;
}

// With no magic to check, any 32 bytes parse, so the caller must already know that a summary is
// due.
std::expected<Summary, base::Error> ParseSummary(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSummarySize) return std::unexpected(ErrShort());
  Summary s;
  s.Bytes = getBE<uint64_t>(&bytes[0]);
  s.Packets = getBE<uint64_t>(&bytes[8]);
  s.HighestSeq = getBE<uint64_t>(&bytes[16]);
  s.DurMs = getBE<uint32_t>(&bytes[24]);
  return s;
}

void UDPHeader::PutHeader(std::span<uint8_t> datagram) const {
  // A short buffer is a caller bug; refusing to write beats overrunning it.
  if (datagram.size() < kUDPHeaderSize) return;
  putMagic(datagram.data());
  datagram[5] = Kind;
  // Unlike the arrays Marshal starts from, the caller's buffer may hold old data, so the two
  // unused bytes are cleared explicitly.
  datagram[6] = 0;
  datagram[7] = 0;
  putBE(&datagram[8], Seq);
  putBE(&datagram[16], SentNanos);
}

// Bytes 6 and 7 are not looked at, and Kind is returned as received, known or not.
std::expected<UDPHeader, base::Error> ParseUDPHeader(std::span<const uint8_t> bytes) {
  if (auto ok = checkFrame(bytes, kUDPHeaderSize); !ok) return std::unexpected(ok.error());
  UDPHeader h;
  h.Kind = bytes[5];
  h.Seq = getBE<uint64_t>(&bytes[8]);
  h.SentNanos = getBE<int64_t>(&bytes[16]);
  return h;
}

}  // namespace korvane::proto
