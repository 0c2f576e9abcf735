#include "measure/matrix.h"

#include "measure/throughput.h"
#include "records/wrap_names.h"

namespace korvane::measure {
namespace {

constexpr int kCells = static_cast<int>(records::kMatrixWraps.size() * records::kMatrixPorts.size());

records::Result unmeasurable(int port) {
  records::Result r;
  r.Port = port;
  r.Proto = "tcp";
  r.Dir = "up";
  r.Reach = records::kReachReserved;
  r.Err = "节点没有 HTTPS 证书，这一格无法测量";
  return r;
}

}  // namespace

Options cellOptions(const Options& base, const std::string& host, std::string_view wrap, int port,
                    const std::optional<TLSConfig>& tls) {
  // Starts from a copy and clears TLS, HTTP and the rate limit, so settings in `base` cannot blur
  // the difference between cells. "native" matches no branch and stays without HTTP.
  Options o = base;
  o.Host = host;
  o.Port = port;
  o.Proto = "tcp";
  o.Dir = "up";
  o.RateKbps = 0;
  o.TLS.reset();
  o.HTTP = false;
  if (wrap == "http") {
    o.HTTP = true;
    o.Headers = "browser";
  } else if (wrap == "https") {
    o.HTTP = true;
    o.TLS = tls;
    o.Headers = "browser";
  } else if (wrap == "http-tool") {
    o.HTTP = true;
    o.Headers = "tool";
  }
  return o;
}

std::vector<records::MatrixCell> protocolMatrixWith(std::stop_token ctx, const std::string& host,
                                                    const std::optional<TLSConfig>& tls,
                                                    const MatrixProgress& progress, const Options& base,
                                                    const MatrixRun& run) {
  std::vector<records::MatrixCell> cells;
  int index = 0;
  for (std::string_view wrap : records::kMatrixWraps) {
    for (int port : records::kMatrixPorts) {
      ++index;
      const std::string label = records::MatrixCellLabel(wrap, port);
      records::Result r;
      if (wrap == "https" && !tls) {
        r = unmeasurable(port);
      } else {
        if (progress) progress(index, kCells, label, nullptr);
        r = run(ctx, cellOptions(base, host, wrap, port, tls));
        if (ctx.stop_requested()) return cells;  // cut short: neither reached nor blocked, not a cell
      }
      r.Wrap = std::string(wrap);
      if (progress) progress(index, kCells, label, &r);
      cells.push_back(records::MatrixCell{.Wrap = std::string(wrap), .Port = port, .Result = std::move(r)});
      if (ctx.stop_requested()) return cells;
    }
  }
  return cells;
}

std::vector<records::MatrixCell> ProtocolMatrix(std::stop_token ctx, const std::string& host,
                                                const std::optional<TLSConfig>& tls,
                                                const MatrixProgress& progress, const Options& base) {
  return protocolMatrixWith(std::move(ctx), host, tls, progress, base, Throughput);
}

}  // namespace korvane::measure
