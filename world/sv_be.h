// sv_be: block entities of stored chunks as column records.
//
// A stored block entity (a compound with "id", "x", "y", "z" and its data)
// becomes a column record holding its position, its network type id (the
// line of the embedded 41-entry type table) and the NBT the client needs:
// by the type's kind none (0), the compound without "id", "x", "y", "z" and
// "keepPacked" (1), the same also without "SpawnPotentials" (2), or only its
// "item" entry, an empty item when it has none (3). Records standing at
// positions a player has edited are dropped before a column is sent.
#pragma once

#include <cstdint>
#include <string_view>

#include "play/sv_edits.h"
#include "protocol/bytes.h"
#include "world/mc_nbt.h"
#include "world/sv_world.h"

namespace sv_be {

// Type id of a block-entity name ("minecraft:" prefix optional) and its
// kind; -1 when the name is not in the table (kind then unchanged).
int32_t be_type_lookup(const char* name, uint64_t len, int32_t& kind);
// Turns one stored block entity (a compound node of doc) into a record.
void be_add_from_nbt(sv_world::Column& c, const mc_nbt::Doc& doc, uint32_t entity);
// Appends the network NBT of one entity for kind 1, 2 or 3 (nothing when no
// entry is kept and the kind is not 3).
void build_tag(const mc_nbt::Doc& doc, uint32_t entity, int32_t kind, bytes::Bytes& out);
bool skipped(const mc_nbt::Doc& doc, uint32_t entry, int32_t kind);
void put_air_item(bytes::Bytes& out);
// Removes the records standing at edited positions, keeping the order.
void be_drop_edited(sv_world::Column& c, const sv_edits::Edits& edits);

bool name_is(const mc_nbt::Doc& doc, uint32_t node, std::string_view name);
void put_name(bytes::Bytes& out, std::string_view name);
// Byte, Short, Int or Long entry as 32 bits (a Long by its low half); else 0.
int32_t int_of(const mc_nbt::Doc& doc, uint32_t compound, std::string_view name);

}  // namespace sv_be
