// The client's SHA-256 path on its own: base::Sha256 fed 256 KiB pieces, as
// the download sink feeds it, over a file read the way openssl dgst reads it.
// Prints the best MB/s of five rounds. Built by bench/update.sh.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  double best = 0;
  std::vector<char> buf(256 << 10);
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    korvane::base::Sha256 h;
    size_t total = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      h.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
      total += static_cast<size_t>(in.gcount());
    }
    const std::string digest = h.HexDigest();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, total / secs / 1e6);
    if (round == 0) std::fprintf(stderr, "%s\n", digest.c_str());
  }
  std::printf("%.1f\n", best);
}
