#include "measure/probe.h"

#include "base/net_address.h"
#include "measure/canceler.h"
#include "measure/options.h"
#include "measure/result_fill.h"
#include "measure/throughput_tcp.h"
#include "measure/throughput_udp.h"

namespace korvane::measure {

records::Result Probe(std::stop_token ctx, const std::string& host, int port, const std::string& proto,
                      base::Duration timeout) {
  Options opts{.Host = host, .Port = port, .Proto = proto, .Timeout = timeout};
  opts.applyDefaults();
  records::Result r;
  r.Port = port;
  r.Proto = opts.Proto;
  r.Family = base::AddressFamily(host);
  r.Dir = "probe";
  const Canceler cancel(std::move(ctx));
  const Deadline start = Clock::now();
  auto stream = opts.Proto == "udp" ? udpHandshake(cancel, proto::kOpPing, 1, opts)
                                    : tcpHandshake(cancel, proto::kOpPing, 1, 0, opts);
  if (!stream) {
    failResult(r, stream.error());
    return r;
  }
  const auto rtt = Clock::now() - start;
  stream->conn.Close();
  r.Reach = records::kReachOK;
  r.ObservedPort = stream->ack.ObservedPort;
  r.NodeID = stream->ack.NodeID;
  r.RTTMs =
      opts.Proto == "udp"
          ? std::chrono::duration<double>(rtt).count() * 1e3
          : static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(rtt).count()) / 1000;
  return r;
}

}  // namespace korvane::measure
