// sv_persist_player: a player's data file, <world>/playerdata/<uuid>.dat, in
// the game's gzip-compressed NBT form.
//
// A fresh file holds DataVersion 3465, Pos, Motion (zero), Rotation,
// OnGround, Dimension "minecraft:overworld", playerGameType (the player's
// own game mode), SelectedItemSlot, Health 20, foodLevel 20 and the
// Inventory list with one entry per filled hotbar slot (Slot 0..8, id
// "minecraft:" + the item's registry name, Count the stack's count held to
// 1..127); an empty hotbar gives a 254-byte document.
//
// A file that already exists (for example one the game wrote) is patched,
// not replaced: its root keeps every tag in its order, the tags written here
// take the place of same-named ones (new ones follow at the end), and its
// Inventory keeps every entry outside the hotbar slots 0..8 (the rest of
// the inventory, armour, off hand), so health, experience and the rest
// survive. Saving our own file again gives the same bytes as a fresh write.
// An existing file that cannot be read is left alone (false); one whose
// content is not an NBT compound is replaced by a fresh file.
//
// Item ids outside the registry's item table (or without a name) are not
// written. Every write is atomic (file_io::write_atomic). The server never
// reads these files back into a session. Server thread only.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/bytes.h"
#include "world/mc_nbt.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_persist_player {

constexpr int32_t kDataVersion = 3465;

// Writes the session's file, patching an existing one. False when nothing
// could be written (folder, read of the old file, compression or write
// failed); callers check first that the world folder is not empty.
bool persist_player(sv_core::Server& server, sv_state::Session& session);

// Appends the fresh document.
void write_player(sv_core::Server& server, sv_state::Session& session, bytes::Bytes& out);
// Appends the document patched over `old`, whose root must be a compound.
void write_player_over(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc& old,
                       bytes::Bytes& out);
// Appends the "Inventory" tag: the hotbar entries, then the entries of the
// old list `old_inventory` (0: none) whose Slot is not 0..8.
void write_inventory(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc* old,
                     uint32_t old_inventory, bytes::Bytes& out);

// The file's path: folder, "/playerdata/", the UUID text, ".dat".
std::string player_path(const sv_core::Server& server, const sv_state::Session& session);
// The session's UUID as 36 characters, 8-4-4-4-12 lowercase hexadecimal.
void uuid_text(const sv_state::Session& session, std::string& out);

}  // namespace sv_persist_player
