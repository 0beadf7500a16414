// sv_leaves: a short list of copies keyed by their file's path. A list and
// a scan, not a map: it holds a few entries at most (failed writes are
// rare) and never more than kMaxLeaves.
#include "play/sv_leaves.h"

#include <utility>

namespace sv_leaves {

namespace {

// The index of the file's pending leave; kept.size() when there is none.
size_t index_of(const Leaves& leaves, const std::string& path) {
  size_t i = 0;
  while (i < leaves.kept.size() && leaves.kept[i].player.path != path) ++i;
  return i;
}

}  // namespace

uint64_t leaves_stamp(Leaves& leaves) { return ++leaves.clock; }

bool leaves_put(Leaves& leaves, sv_persist_player::Player& player, uint64_t stamp,
                sv_persist_player::Player* dropped) {
  if (const size_t i = index_of(leaves, player.path); i < leaves.kept.size()) {
    leaves.kept[i].player = std::move(player);
    leaves.kept[i].stamp = stamp;
    player = sv_persist_player::Player{};
    return false;
  }
  bool made_room = false;
  if (leaves.kept.size() >= static_cast<size_t>(kMaxLeaves)) {
    size_t oldest = 0;
    for (size_t i = 1; i < leaves.kept.size(); ++i)
      if (leaves.kept[i].stamp < leaves.kept[oldest].stamp) oldest = i;
    if (dropped != nullptr) *dropped = std::move(leaves.kept[oldest].player);
    leaves.kept.erase(leaves.kept.begin() + static_cast<std::ptrdiff_t>(oldest));
    made_room = true;
  }
  leaves.kept.push_back(Leave{std::move(player), stamp});
  player = sv_persist_player::Player{};
  return made_room;
}

const Leave* leaves_find(const Leaves& leaves, const std::string& path) {
  const size_t i = index_of(leaves, path);
  return i < leaves.kept.size() ? &leaves.kept[i] : nullptr;
}

bool leaves_erase(Leaves& leaves, const std::string& path) {
  const size_t i = index_of(leaves, path);
  if (i == leaves.kept.size()) return false;
  if (i + 1 < leaves.kept.size()) leaves.kept[i] = std::move(leaves.kept.back());
  leaves.kept.pop_back();
  return true;
}

}  // namespace sv_leaves
