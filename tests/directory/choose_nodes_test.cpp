/*
 * Checks how a comma-separated list of wanted IDs picks nodes from the center's list. IDs match by
 * case folding, nodes silent for 90 s or more drop out, and the result keeps the center's order
 * and spelling. Both tests pass a fixed now, so ages do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "directory/nodes.h"
#include "report/node.h"

namespace korvane::directory {
namespace {

TEST(MatrixTable, ChooseNodes) {
  const base::Time now = base::Time::FromUnix(1'800'000'000);
  const auto node = [&](const char* id, int age) {
    report::Node n;
    n.ID = id;
    n.Host = "198.18.0.1";
    n.LastSeen = base::Time::FromUnix(now.UnixSeconds() - age);
    return n;
  };
  const std::vector<report::Node> nodes = {node("kr-01", 5), node("jp-02", 89), node("us-03", 90),
                                           node("Sg-04", 1)};
  // A list of nothing but blanks and commas counts as no list and takes the nodes that are online.
  // An ID that is unknown or offline is left out without an error, so the result can be empty.
  struct Case {
    const char* wanted;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"kr-01", "jp-02", "Sg-04"}},
      {" , ,", {"kr-01", "jp-02", "Sg-04"}},
      {"JP-02, KR-01", {"kr-01", "jp-02"}},  // the center's order, not the list's
      {"sg-04", {"Sg-04"}},
      {"us-03", {}},  // offline
      {"xx-99,US-03", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::vector<std::string> got;
    for (const report::Node& n : chooseNodes(nodes, c.wanted, now)) got.push_back(n.ID);
    EXPECT_EQ(got, c.ids);
  }
}

// matrix --nodes folds the same way as --to.
TEST(CaseFold, MatrixNodesFoldAlike) {
  const base::Time now = base::Time::FromUnix(1'800'000'000);
  const auto node = [&](const char* id) {
    report::Node n;
    n.ID = id;
    n.Host = "198.18.0.1";
    n.LastSeen = now;
    return n;
  };
  const std::vector<report::Node> nodes = {node("москва-1"), node("straße"), node("athína")};
  struct Case {
    const char* wanted;
    std::vector<std::string> ids;
  } cases[] = {
      {"МОСКВА-1", {"москва-1"}},
      {"STRA\u1E9EE", {"straße"}},
      {"STRASSE", {}},
      {" ATHÍNA ,", {"athína"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::vector<std::string> got;
    for (const report::Node& n : chooseNodes(nodes, c.wanted, now)) got.push_back(n.ID);
    EXPECT_EQ(got, c.ids);
  }
}

}  // namespace
}  // namespace korvane::directory
