// item_tag: the tag compound of one hotbar stack (its damage, enchantments,
// name and lore, a book's pages), owned by the slot that holds the stack.
//
// A Tag is empty (an untagged stack: nothing allocated) or holds the
// compound the way a set_slot packet carries it: the compound tag byte, an
// empty name (two zero bytes), then the compound's payload, that is its
// named entries and the closing end byte. A held payload is always well
// formed and at most kMaxPayload bytes long, and nests at most 256 levels
// below the compound, so a player file that stores it three levels deep
// stays inside the 512 levels NBT readers take.
//
// kMaxPayload is 32 KiB. A heavily enchanted, named item with several lines
// of lore takes under 2 KiB and a shulker box full of such gear about
// 10 KiB, so what players carry in their hotbar fits; a written book of many
// full pages (up to some 100 KiB) does not, and is refused wherever it comes
// from. A block is at most 64 KiB (the buffer grows by doubling), so nine
// slots of 32 players hold at most 18 MiB, and that only when creative
// players fill every slot with the largest tags.
//
// Costs: setting walks and copies the payload once (at most kMaxPayload
// bytes), reusing the block when it is large enough, else taking a new one;
// clearing frees the block, so an emptied slot holds no memory; taking
// another Tag's block (tag_take) neither walks nor copies. Not copyable; a
// move hands the block over. A Tag belongs to one thread at a time: the
// session's are the server thread's; one filled on another thread (a
// player file read at join) is handed over whole with the job that holds
// it and moved into a slot with tag_take, its payload already checked.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"

namespace item_tag {

constexpr uint64_t kMaxPayload = 32768;
constexpr uint64_t kHeader = 3;  // compound tag byte, empty name

// A move's target must hold no block (clear it first).
struct Tag {
  textbuf::Buf bytes;  // kHeader + payload bytes; length 0 and no block for no tag
};

// Why a payload was or was not taken.
enum Status : int32_t {
  kOk = 0,
  kTooLarge = 1,   // over kMaxPayload bytes
  kMalformed = 2,  // not one compound payload, end byte last, nesting 256 levels at most
  kNoMemory = 3,
};

// Whether the payload is one a Tag may hold.
Status tag_check(const uint8_t* payload, uint64_t len);
// Holds a copy of the payload; on anything but kOk the tag is unchanged.
Status tag_set(Tag& t, const uint8_t* payload, uint64_t len);
// Takes a slot's NBT field as the protocol carries it: nothing or the end
// byte alone is no tag (the tag is cleared); a compound tag byte, a name of
// any length and a payload is held (the name dropped); any other tag byte
// is kMalformed. On anything but kOk the tag is unchanged.
Status tag_set_wire(Tag& t, const uint8_t* nbt, uint64_t len);
// `to` takes the block of `from`, which is left empty; `to`'s own block is
// freed first. Nothing is walked or copied: every Tag holds a checked
// payload, whichever thread filled it.
void tag_take(Tag& to, Tag& from);
// No tag; the block is freed.
void tag_clear(Tag& t);
bool tag_empty(const Tag& t);
// The compound as a set_slot packet carries it (null and 0 for no tag).
const uint8_t* tag_wire(const Tag& t, uint64_t& len);
// The compound's payload (null and 0 for no tag).
const uint8_t* tag_payload(const Tag& t, uint64_t& len);
// The tag holds exactly this payload; an empty tag matches only len 0.
bool tag_is(const Tag& t, const uint8_t* payload, uint64_t len);

}  // namespace item_tag
