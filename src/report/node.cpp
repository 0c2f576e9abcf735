/*
 * Decides whether a node counts as online and converts its record to and from JSON. Online
 * compares the given time with LastSeen plus a window that is fixed on first use for the rest of
 * the process. ToJson and Decode name the same keys, so a new field has to be added to both or it
 * is lost on the way through.
 */
#include "report/node.h"

#include <cstdlib>

#include "records/records_json.h"

namespace korvane::report {

using records::PutOmit;

std::chrono::nanoseconds OnlineWindow() {
  // Tests that watch a node drop out shorten the window (and never in production).
  static const std::chrono::nanoseconds window = [] () -> std::chrono::nanoseconds {
    const char* ms = std::getenv("KORVANE_TEST_ONLINE_WINDOW_MS");
    if (ms == nullptr) return kOnlineWindow;
    const long v = std::strtol(ms, nullptr, 10);
    // strtol gives 0 for text without a leading number, so "abc", "0" and "-5" keep the 90
    // seconds, while "1500" gives 1.5 seconds.
    return v > 0 ? std::chrono::milliseconds(v) : std::chrono::nanoseconds(kOnlineWindow);
  }();
  return window;
}

bool Node::Online(const base::Time& now) const {
  // Compared as instants: subtracting a zero LastSeen from now would overflow.
  return now < LastSeen.Add(OnlineWindow());
}

base::Json ToJson(const Node& n) {
  base::Json j = {{"id", n.ID}, {"name", n.Name}, {"region", n.Region}, {"host", n.Host}};
  PutOmit(j, "host6", n.Host6);  // older readers ignore it
  j["mode"] = n.Mode;
  j["ports"] = n.Ports;
  j["version"] = n.Version;
  PutOmit(j, "reserved", n.Reserved);
  PutOmit(j, "control", n.Control);
  PutOmit(j, "web_host", n.WebHost);
  PutOmit(j, "web_port", n.WebPort);
  PutOmit(j, "web_ready", n.WebReady);
  PutOmit(j, "max_mbps", n.MaxMbps);
  j["busy"] = n.Busy;
  PutOmit(j, "waiting", n.Waiting);
  j["last_seen"] = base::JsonTime(n.LastSeen);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, Node& out) {
  base::JsonReader r(j, "Node");
  r.Field("id", out.ID).Field("name", out.Name).Field("region", out.Region).Field("host", out.Host);
  r.Field("host6", out.Host6).Field("mode", out.Mode).Field("ports", out.Ports).Field("version", out.Version);
  r.Field("reserved", out.Reserved).Field("control", out.Control).Field("web_host", out.WebHost);
  r.Field("web_port", out.WebPort).Field("web_ready", out.WebReady).Field("max_mbps", out.MaxMbps);
  r.Field("busy", out.Busy).Field("waiting", out.Waiting).Field("last_seen", out.LastSeen);
  // The Field calls go unchecked; a failure is passed on only here, when `out` may already be
  // partly filled.
  return r.Done();
}

}  // namespace korvane::report
