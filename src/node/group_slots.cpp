/*
 * Counts places per group in a map; a missing id means zero.
 */
#include "node/group_slots.h"

namespace korvane::node {

bool groupSlots::Take(uint64_t id, int cap) {
  if (Held(id) >= cap) return false;
  ++held_[id];
  return true;
}

void groupSlots::Release(uint64_t id) {
  const auto it = held_.find(id);
  // Erasing at zero keeps ended groups from piling up.
  if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

int groupSlots::Held(uint64_t id) const {
  const auto it = held_.find(id);
  return it == held_.end() ? 0 : it->second;
}

}  // namespace korvane::node
