// The size search of the path-MTU probe: 40 bytes to see the node answers at
// all, the family's largest probe for a clean path, its floor, then halving
// the gap.
#include "measure/classify.h"
#include "path/mtu.h"

namespace korvane::path {
namespace {

constexpr int kTriesPerSize = 2;

// One size: answered on one of two tries. A send error means the kernel
// refuses the size outright; a second try would fail the same way.
bool probe(const measure::Canceler& cancel, mtuProber& prober, int size, records::MTUResult& r,
           const MTUProgressFunc& onSize) {
  for (int i = 0; i < kTriesPerSize && !cancel.Canceled(); ++i) {
    if (onSize) onSize(size);
    ++r.Probes;
    const mtuTry got = prober.Try(size);
    if (got == mtuTry::Answered) return true;
    if (got == mtuTry::SendFailed) return false;
  }
  return false;
}

void searchSizes(const measure::Canceler& cancel, mtuProber& prober, records::MTUResult& r,
                 const MTUProgressFunc& onSize, const mtuSizes& sizes) {
  const auto tryOf = [&](int size) { return probe(cancel, prober, size, r, onSize); };
  if (!tryOf(kMTUFirstProbe)) {
    r.Err = "节点对 UDP ping 没有应答，无法测量路径 MTU";
    r.PathMTU = 0;
    return;
  }
  if (tryOf(sizes.Largest)) {
    r.PathMTU = sizes.Largest + sizes.Overhead;
    return;
  }
  if (!tryOf(sizes.Floor)) {
    r.PathMTU = sizes.Minimum;
    return;
  }
  int lo = sizes.Floor, hi = sizes.Largest;
  while (hi - lo > sizes.Gap) {
    const int mid = (lo + hi) / 2;
    (tryOf(mid) ? lo : hi) = mid;
  }
  r.PathMTU = lo + sizes.Overhead;
}

}  // namespace

// A search cut short by cancellation would report a made-up size: it reports none.
void searchMTU(const measure::Canceler& cancel, mtuProber& prober, records::MTUResult& r,
               const MTUProgressFunc& onSize, const mtuSizes& sizes) {
  searchSizes(cancel, prober, r, onSize, sizes);
  if (!cancel.Canceled()) return;
  r.PathMTU = 0;
  r.Err = measure::canceledError().Message();
}

}  // namespace korvane::path
