#pragma once
// How a wrap is named in every text a user reads: matrix evidence, verdicts,
// progress lines and the proto grid.

#include <string>
#include <string_view>

namespace korvane::records {

// "HTTPS", "明文 HTTP", "明文 HTTP·工具头", "自有协议" (native or empty), "TLS",
// "RDP"; any other wrap as it is.
std::string WrapDisplayName(std::string_view wrap);

// "<display name> · TCP/<port> 上行": one cell of the protocol matrix.
std::string MatrixCellLabel(std::string_view wrap, int port);

}  // namespace korvane::records
