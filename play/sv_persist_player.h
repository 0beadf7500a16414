// sv_persist_player: a player's data file, <world>/playerdata/<uuid>.dat, in
// the game's gzip-compressed NBT form.
//
// A fresh file holds DataVersion 3465, Pos, Motion (zero), Rotation,
// OnGround, Dimension "minecraft:overworld", playerGameType (the player's
// own game mode), SelectedItemSlot, Health 20, foodLevel 20 and the
// Inventory list with one entry per filled slot of his inventory
// (sv_inventory), in the game's order and with its Slot numbers: the hotbar
// (Slot 0-8), the main inventory (9-35), the armour from feet to head
// (100-103), the off hand (-106); id "minecraft:" + the item's registry
// name, Count the stack's count held to 1..127, and the stack's tag
// compound as "tag" when it has one. An empty inventory gives a 254-byte
// document.
//
// A file that already exists (for example one the game wrote) is patched,
// not replaced: its root keeps every tag in its order, the tags written here
// take the place of same-named ones (new ones follow at the end), and its
// Inventory keeps every entry that names no slot of the inventory (another
// Slot, or none), so health, experience and the rest survive. A slot that
// still holds what its entries gave at join (the same item, count and tag)
// keeps every entry naming it as it was, in the file's order, two entries
// for one slot included. A changed slot gets one fresh entry with the
// slot's tag (or none when it is empty) in place of all the entries naming
// it: the game loads only the last of them and writes one per slot, so the
// earlier ones stand for nothing the player holds. A file the game wrote
// and the player left as it was is written back byte for byte; saving our
// own file again gives the same bytes as a fresh write. An existing file
// that cannot be read, or is not a (gzip) NBT document with a compound root
// (trailing bytes, a second gzip member), is never replaced: it is left as
// it is, a WARN names it, and the write reports false; so too a valid file
// that inflates past kInflateLimit, whose WARN says so.
//
// At join, the session's inventory is filled (read_inventory, then
// apply_inventory; load_inventory does both) from the file's Inventory, as
// the game wrote it (id "minecraft:" + an item name of the registry's item
// table, Count from 1, held to 127, and the compound "tag", which the slot
// keeps; when entries share a slot the last one counts); nothing else is
// read from the file. Entries with other ids or counts (a newer game's item
// form {id, count, components}), or a tag a slot cannot hold (item_tag:
// over 32 KiB, nested too deep, or with a text the game's reader refuses; a
// 4-byte UTF-8 character is held converted, and the slot then counts as
// changed), leave their slot empty, and so are kept by every save while
// the slot stays empty. Such a slot is marked reserved
// (sv_inventory::Inventory::reserved) unless its entry is one the game
// loads as empty (id "minecraft:air", Count 0): pickup never fills it and
// a creative set into it is refused, so the item (a long written book) is
// never lost under another one.
//
// A file whose DataVersion is above kDataVersion is a newer game's: the
// join WARNs once (newer_text), every slot it names shows empty and is
// reserved, and no save, leave or stop ever writes it.
//
// Item ids outside the registry's item table (or without a name) are not
// written. Every write is atomic (file_io::write_atomic). A file that is
// not a regular file (a FIFO, a device) counts as one that cannot be read
// and is never waited on. A missing playerdata/ is made, never the world
// folder: a world folder that is gone makes the write fail.
//
// Costs: an existing file is never parsed into a tree. Its root entries and
// Inventory entries are read one by one (player_scan) and everything else is
// passed by one bounded walk and copied back as its bytes, so a read or a
// patch costs the inflate, one walk of the document and, for the write,
// one copy of it and the gzip: a node-dense file (41 tags of 32,758 empty
// compounds) as little as a game-made one of its size. Each slot's tag is
// judged for its slot by that same walk. Memory: the inflated document (at
// most the inflate limit), the scan's tables (16 bytes a root entry, 24 an
// Inventory entry) and, for the write, the new document.
//
// Threads: the file work touches no session, so it may run on any thread.
// A save or a leave copies what the file is written from (player_of,
// server thread) and writes it later elsewhere (write_file); a join reads
// the inventory elsewhere (read_inventory) and the server thread applies
// the result to the session (apply_inventory), taking the tags the reader
// checked without walking them again. persist_player and load_inventory do
// both halves on the calling (server) thread; everything else here is the
// server thread's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "play/item_tag.h"
#include "play/sv_inventory.h"
#include "protocol/bytes.h"
#include "protocol/mc_registry.h"
#include "server/sv_state.h"
#include "world/mc_nbt.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_persist_player {

constexpr int32_t kDataVersion = 3465;

// What a player's file is written from: the session's values at one moment
// and where the file goes. The registry is the server record's view (its
// tables are read-only), which outlives every copy: the save's thread and the
// player-file workers are joined before the record is freed.
struct Player {
  std::string name;    // for the report lines
  std::string folder;  // <world>/playerdata
  std::string path;    // the file itself
  const mc_registry::Registry* registry = nullptr;
  double x = 0, y = 0, z = 0;
  float yaw = 0, pitch = 0;
  uint8_t on_ground = 0;
  int32_t game_mode = 0, held_slot = 0;
  // The inventory by window slot (sv_inventory; 0-4 stay empty).
  int32_t items[sv_inventory::kSlots] = {};
  int32_t counts[sv_inventory::kSlots] = {};
  std::string tags[sv_inventory::kSlots];  // each slot's tag payload; empty: none
  // Bit k: slot k was reserved (its file entry one the server cannot show;
  // the slot is empty here). Not written: it travels with a leave not yet
  // written to the next join (inventory_from), which may find the file
  // unreadable meanwhile.
  uint64_t reserved = 0;
};

// How a write ended: `newer` when the existing file is a newer game's
// (its DataVersion above kDataVersion), left as it is; `too_large` when the
// existing file inflates past the caller's limit, left as it is and nothing
// written (below kInflateLimit, the caller may try again with a larger
// limit; past kInflateLimit, no reader of the world takes the file).
enum class Written { ok, failed, unreadable, newer, too_large };

// The most an existing file may inflate to by default, and at all: any file
// the game's own reader takes (256 MiB).
constexpr uint64_t kInflateLimit = 268435456;

// The most a file that holds at most `inflate_limit` bytes takes on disk:
// stored as it is, the limit; gzipped, the limit in stored blocks (5 bytes
// more for each 64 KiB) with a header and a trailer of a few bytes, or a
// few KiB with a name or a comment. The limit and a 64th of it, 64 KiB at
// least: 260 MiB for kInflateLimit. A larger file holds more than the limit
// however it is stored: it is refused from its size (too_large), never read.
constexpr uint64_t disk_most(uint64_t inflate_limit) {
  const uint64_t slack = inflate_limit / 64, least = 64u << 10;
  return inflate_limit + (slack > least ? slack : least);
}

// What reading an existing file cost, for tests and benchmarks: the NBT
// entries read one by one (the root's, the Inventory list's and their
// fields; never one inside a tag or another kept value), the bytes passed
// by walks (each walk counted, so a byte walked twice counts twice), and
// the document's length, all 0 when no document was read whole; and the
// bytes of the file read from disk, whatever came of them (0 for a file
// refused from its size).
struct ReadWork {
  uint64_t entries = 0;
  uint64_t walked = 0;
  uint64_t document = 0;
  uint64_t file = 0;
};

// The session's values now (server thread).
Player player_of(const sv_core::Server& server, const sv_state::Session& session);
// Writes the file from the copy, patching an existing one, as
// persist_player does but without any log line: `unreadable` when an
// existing file could not be read or parsed (left untouched; the caller
// WARNs with unreadable_text), `newer` for a newer game's file (left
// untouched; its join WARNed). For `failed` and `unreadable`, *why (when
// given) gets the cause in words ("it could not be written: No space left
// on device"). An existing file that would inflate past `inflate_limit`
// gives `too_large` and is left as it is, nothing written (*why: for
// kInflateLimit, that it inflates past 256 MiB, the most a player file may
// hold). The WARN lines
// of the extended attributes the replaced file could not keep (it is
// written all the same, file_io::write_atomic) are appended to *warnings
// when given. Touches nothing but the copy, the files, *why, *warnings and
// *work (when given: what reading the old file cost).
Written write_file(const Player& player, std::string* why = nullptr, uint64_t inflate_limit = kInflateLimit,
                   std::vector<std::string>* warnings = nullptr, ReadWork* work = nullptr);
// The WARN line of a file left untouched because it could not be read.
std::string unreadable_text(const std::string& path);
// The WARN line of a file left untouched because it inflates past
// kInflateLimit: it says so, so that nobody looks for a damaged file.
std::string too_large_text(const std::string& path);
// The WARN line of a write that left the file as it is for either reason
// (unreadable, too_large); empty for any other end.
std::string file_text(Written written, const std::string& path);
// The join's WARN line for a newer game's file, which is never written.
std::string newer_text(const std::string& name, const std::string& path, int32_t version);

// Writes the session's file, patching an existing one (a WARN for each
// attribute of the file it could not keep). False when nothing
// was written (folder, compression or write failed, or an existing file
// could not be read or parsed, which is then left untouched with a WARN),
// the cause in *why when given; true for a newer game's file, left as it
// is. Callers check first that the world folder is not empty.
bool persist_player(sv_core::Server& server, sv_state::Session& session, std::string* why = nullptr);
// What a player's file holds for the inventory, as read_inventory finds
// it. `too_large`: it would inflate past the caller's limit; nothing was
// read (past kInflateLimit, the join WARNs with too_large_text as for an
// unreadable file).
enum class FileState { absent, read, unreadable, too_large };
struct FileInventory {
  FileState file = FileState::absent;
  uint64_t named = 0;     // bit k: some entry of the file names window slot k
  uint64_t reserved = 0;  // bit k: slot k stays empty, closed to pickup and creative sets
  int32_t newer = 0;      // a newer game's file: its DataVersion; else 0
  int32_t items[sv_inventory::kSlots] = {};  // by window slot; 0: the slot stays empty
  int32_t counts[sv_inventory::kSlots] = {};
  item_tag::Tag tags[sv_inventory::kSlots];  // owned, checked; free with inventory_free
};

// Reads the inventory of the file at path into `out` (fresh, or freed with
// inventory_free and reset): for every slot some entry names, the stack of
// its last entry, or an empty slot, reserved unless the entry is one the
// game loads as empty (air, Count 0); in a newer game's file every named
// slot is empty and reserved. A file that would inflate past
// `inflate_limit` gives FileState::too_large and nothing else. Touches only
// the file, the registry's read-only tables, `out` and *work (when given:
// what reading the file cost): any thread.
void read_inventory(const std::string& path, const mc_registry::Registry& registry, FileInventory& out,
                    uint64_t inflate_limit = kInflateLimit, ReadWork* work = nullptr);
// Frees the tags `inventory` still holds.
void inventory_free(FileInventory& inventory);
// Puts the stacks of `copy` (a leave not yet written) in place of what
// `inventory` read from the file: every kept slot becomes named; a slot the
// file or the copy reserves stays empty and reserved (the copy's reserved
// slots are those of the session it was made from, so they stay closed
// even when the file could not be read this time), any other takes the
// copy's item, count and tag (checked again: one refused leaves the slot
// empty). Server thread.
void inventory_from(const Player& copy, FileInventory& inventory);
// Server thread: every slot the file named is emptied, then takes the
// result's stack (its tag moved out of `inventory`, not walked again) and
// reserved bit; other slots are left as they are. True when there was no
// file or it was read (a newer game's file with a WARN, newer_text);
// false, with a WARN naming `path`, when it exists but cannot be read or
// parsed (unreadable_text) or inflates past kInflateLimit (too_large_text;
// a result read with a lower limit is never applied).
bool apply_inventory(sv_state::Session& session, FileInventory& inventory, const std::string& path);
// read_inventory of the session's file, then apply_inventory, on the
// calling thread. Callers check first that the world folder is not empty.
bool load_inventory(sv_core::Server& server, sv_state::Session& session);

// Appends the fresh document.
void write_player(sv_core::Server& server, sv_state::Session& session, bytes::Bytes& out);
// Appends the document patched over `old`, whose root must be a compound
// (its bytes are written out and scanned as a file's).
void write_player_over(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc& old,
                       bytes::Bytes& out);
// Appends the "Inventory" tag: the inventory's entries, then the entries
// of the old list `old_inventory` (0: none) that name no slot of it.
void write_inventory(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc* old,
                     uint32_t old_inventory, bytes::Bytes& out);

// The file's path: folder, "/playerdata/", the UUID text, ".dat".
std::string player_path(const sv_core::Server& server, const sv_state::Session& session);
// The session's UUID as 36 characters, 8-4-4-4-12 lowercase hexadecimal.
void uuid_text(const sv_state::Session& session, std::string& out);

}  // namespace sv_persist_player
