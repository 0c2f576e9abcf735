// The client's SHA-256 path on its own: base::Sha256 fed 256 KiB pieces, as
// the download sink feeds it. Prints MB/s of one file read into memory first.
// Built by bench/update.sh.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string data = s.str();
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    korvane::base::Sha256 h;
    for (size_t at = 0; at < data.size(); at += 256 << 10)
      h.Update(std::string_view(data).substr(at, 256 << 10));
    const std::string digest = h.HexDigest();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, data.size() / secs / 1e6);
    if (round == 0) std::fprintf(stderr, "%s\n", digest.c_str());
  }
  std::printf("%.1f\n", best);
}
