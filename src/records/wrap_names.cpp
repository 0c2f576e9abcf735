/*
 * Maps a wrap string to the name shown to users and builds matrix cell labels from it, so "rdp"
 * with port 3389 gives "RDP · TCP/3389 上行".
 */
#include "records/wrap_names.h"

#include "base/format.h"

namespace korvane::records {

std::string WrapDisplayName(std::string_view wrap) {
  if (wrap == "https") return "HTTPS";
  if (wrap == "http") return "明文 HTTP";
  if (wrap == "http-tool") return "明文 HTTP·工具头";
  if (wrap == "native" || wrap.empty()) return "自有协议";
  if (wrap == "tls") return "TLS";
  if (wrap == "rdp") return "RDP";
  return std::string(wrap);
}

std::string MatrixCellLabel(std::string_view wrap, int port) {
  return base::Sprintf("%s · TCP/%d 上行", WrapDisplayName(wrap).c_str(), port);
}

}  // namespace korvane::records
