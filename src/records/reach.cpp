/*
 * Picks the user's explanation of a reachability text by comparing it with the known constants in
 * turn.
 */
#include "records/reach.h"

namespace korvane::records {

std::string_view Reach::Explain() const {
  if (text_ == kReachOK) return "端口可达，握手完成";
  if (text_ == kReachRefused) return "收到 RST：主机在线但该端口没有监听，或被明确拒绝（通常不是中途丢包）";
  if (text_ == kReachTimeout) return "无任何响应：数据包被静默丢弃，常见于中途防火墙或对端安全组";
  if (text_ == kReachUnreachable) return "收到 ICMP unreachable：路径上有设备明确拒绝转发";
  if (text_ == kReachReserved) return "节点保留端口，本次未测量（管理端口，或该地域上游封禁）";
  // Covers "error", an empty text and values unknown here.
  return "探测失败";
}

}  // namespace korvane::records
