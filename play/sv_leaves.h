// sv_leaves: the leaves whose player file could not be written, kept until
// a later write of that file succeeds.
//
// A leaving player's file is written from a copy of his record
// (sv_persist_player::Player). When that write fails (a full disk, a
// playerdata folder that cannot be written, an existing file that cannot be
// read), the copy is kept here, one per file: a newer failed leave of the
// same player takes the place of his older one, and a write of that file
// that succeeds (his next leave, a save's write of the copy, a save of his
// session once he is back) removes it. sv_persist decides when each is
// written again and reports it; this module only keeps them.
//
// Each kept leave carries a stamp: the number the caller gave the write
// whose failure left it here, taken from the table's own counter
// (leaves_stamp), so a save can tell the leaves handed over before it began
// from later ones.
//
// What is kept: at most kMaxLeaves copies, each at most the record's 41
// stacks with their tags (32 KiB a tag: 1.3 MiB a copy, 84 MiB in all at
// the very most; a few hundred bytes a copy for an ordinary inventory). Past
// the bound, the oldest kept leave (lowest stamp) is dropped to make room
// and leaves_put says whose it was, so the caller can log it. Nothing
// global: the server record owns its table. Server thread only.
//
// Costs: every call scans the kept leaves (kMaxLeaves at most); leaves_put
// moves the copy in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "play/sv_persist_player.h"

namespace sv_leaves {

constexpr int32_t kMaxLeaves = 64;

struct Leave {
  sv_persist_player::Player player;  // what the file should hold
  uint64_t stamp = 0;                // of the write that failed last
};

struct Leaves {
  std::vector<Leave> kept;  // at most kMaxLeaves, in no order
  uint64_t clock = 0;       // the last stamp given
};

// The next stamp: larger than every one given before.
uint64_t leaves_stamp(Leaves& leaves);
// Keeps `player` (moved in; left empty) as the pending leave of its file
// with the stamp, in place of the one that file had. With kMaxLeaves kept
// already, the one of the lowest stamp is dropped first: its copy goes to
// *dropped (when given) and the result is true; false when nothing was
// dropped.
bool leaves_put(Leaves& leaves, sv_persist_player::Player& player, uint64_t stamp,
                sv_persist_player::Player* dropped);
// The pending leave of the file at path; null when there is none. Valid
// until the next leaves_put or leaves_erase.
const Leave* leaves_find(const Leaves& leaves, const std::string& path);
// Forgets the pending leave of the file at path; true when there was one.
bool leaves_erase(Leaves& leaves, const std::string& path);

}  // namespace sv_leaves
