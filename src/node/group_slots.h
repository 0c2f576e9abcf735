#pragma once
// Places held per test group (live UDP download senders, TCP test streams):
// a group never holds more than the cap it is asked under. Not locked; its
// owner guards it.

#include <cstdint>
#include <unordered_map>

namespace korvane::node {

class groupSlots {
 public:
  // Takes one place for group `id`; false when it already holds `cap`.
  bool Take(uint64_t id, int cap);
  // Gives one place of group `id` back.
  void Release(uint64_t id);
  int Held(uint64_t id) const;

 private:
  std::unordered_map<uint64_t, int> held_;
};

}  // namespace korvane::node
