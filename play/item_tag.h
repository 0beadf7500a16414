// item_tag: the tag compound of one hotbar stack (its damage, enchantments,
// name and lore, a book's pages), owned by the slot that holds the stack.
//
// A Tag is empty (an untagged stack: nothing allocated) or holds the
// compound the way a set_slot packet carries it: the compound tag byte, an
// empty name (two zero bytes), then the compound's payload, that is its
// named entries and the closing end byte. A held payload is always well
// formed and at most kMaxPayload bytes long, and nests at most 256 levels
// below the compound, so a player file that stores it three levels deep
// stays inside the 512 levels NBT readers take. Nothing follows its end
// byte: bytes after it would be written into the file behind the compound.
//
// Every text of a held payload (string payloads and the names of compound
// entries, at every level, inside lists too) is one the game's NBT reader
// takes: Java's modified UTF-8 (codecs/mutf8). A client writes standard
// UTF-8, so a char above U+FFFF arrives as one 4-byte sequence; the tag
// holds it converted to the surrogate pair the game writes, 6 bytes for 4,
// so a sword named "Sword" and an emoji keeps its name in the file and in
// set_slot. Any other byte the reader refuses (FF FE, a stray continuation
// byte, a cut sequence, a value past U+10FFFF) refuses the payload whole
// (kMalformed), as would a text the conversion took past its 16-bit length
// (under a 32 KiB bound a text converts to 48 KiB at most); a payload the
// conversion takes past kMaxPayload is kTooLarge. What a tag holds,
// converted, is what set_slot sends and the player file keeps.
//
// kMaxPayload is 32 KiB. A heavily enchanted, named item with several lines
// of lore takes under 2 KiB and a shulker box full of such gear about
// 10 KiB, so what players carry in their hotbar fits; a written book of many
// full pages (up to some 100 KiB) does not, and is refused wherever it comes
// from. A block is at most 64 KiB (the buffer grows by doubling), so nine
// slots of 32 players hold at most 18 MiB, and that only when creative
// players fill every slot with the largest tags.
//
// A tag knows how many entries its payload holds (compound entries and list
// elements at every level, as the walk that judged it counted them), so
// that what is done with it for a client (sending it, checking it) can be
// paid for by its entries as well as by its bytes: in the densest tag, a
// list of empty compounds, every byte is an entry.
//
// Costs: setting walks and copies the payload once (at most kMaxPayload
// bytes; a payload with a 4-byte sequence is walked once more to write its
// converted copy), reusing the block when it is large enough, else taking a
// new one; clearing frees the block, so an emptied slot holds no memory;
// taking another Tag's block (tag_take) neither walks nor copies. A tag
// read from a larger document (a player file) is judged by the one walk that
// finds its end there (tag_find: texts past kMaxPayload bytes into it are
// not judged, it is refused for its size anyway) and held later from that
// verdict (tag_hold: a copy, walked again only to convert). Not
// copyable; a move hands the block over. A Tag belongs to one thread at a
// time: the session's are the server thread's; one filled on another thread
// (a player file read at join) is handed over whole with the job that holds
// it and moved into a slot with tag_take, its payload already checked.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"
#include "world/nbt.h"

namespace item_tag {

constexpr uint64_t kMaxPayload = 32768;
constexpr uint64_t kHeader = 3;  // compound tag byte, empty name
constexpr uint32_t kMaxLevels = 256;  // nesting allowed below the compound

// A move's target must hold no block (clear it first).
struct Tag {
  textbuf::Buf bytes;  // kHeader + payload bytes; length 0 and no block for no tag
  uint64_t nodes = 0;  // the payload's entries (compound entries, list elements): 0 for no tag
};

// Why a payload was or was not taken.
enum Status : int32_t {
  kOk = 0,
  kTooLarge = 1,   // over kMaxPayload bytes, as sent or once converted
  kMalformed = 2,  // not one compound payload, end byte last, nesting 256 levels at most,
                   // every text one the game reads (as is or converted)
  kNoMemory = 3,
};

// Whether tag_set takes the payload (kOk also when it holds it converted).
Status tag_check(const uint8_t* payload, uint64_t len);
// Holds a copy of the payload, its 4-byte sequences converted; on anything
// but kOk the tag is unchanged. `walked`, when given, is set to the entries
// the check passed, whether or not the payload was taken.
Status tag_set(Tag& t, const uint8_t* payload, uint64_t len, uint64_t* walked = nullptr);
// Where a compound payload lies in a document tag_find walked, and what
// tag_set would answer for it there (never kNoMemory).
struct Found {
  uint64_t at = 0, len = 0;  // the payload's bytes: the document's [at, at + len)
  Status status = kMalformed;
  uint64_t held = 0;   // for kOk: its length once converted
  uint64_t nodes = 0;  // its entries
};
// Walks the compound payload at the read position of `in`, a larger
// document, once, within the document's bounds `w` (its nesting left and
// entries left, which the walk lowers), judging it on the way as tag_set
// would. The walk's result: for kOk, `in` is past the payload and `found`
// tells where it lies and whether a slot takes it; any other status is the
// document's fault there (not well formed, too deep or too many entries for
// its reader), `found` untouched.
nbt::Result<bool> tag_find(bytes::Bytes& in, nbt::Walk& w, Found& found);
// Holds a copy of a payload that tag_find judged kOk in `document` (the
// same bytes it walked), converted as tag_set converts; walks it again only
// to convert. The verdict's status otherwise, the tag unchanged.
Status tag_hold(Tag& t, const uint8_t* document, const Found& found);
// Takes a slot's NBT field as the protocol carries it: nothing or the end
// byte alone is no tag (the tag is cleared); a compound tag byte, a name of
// any length and a payload is held (the name dropped); any other tag byte
// is kMalformed. On anything but kOk the tag is unchanged; `walked` as for
// tag_set (0 when nothing was walked).
Status tag_set_wire(Tag& t, const uint8_t* nbt, uint64_t len, uint64_t* walked = nullptr);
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
// The entries of its payload (compound entries and list elements at every
// level): what every walk of it costs beyond its bytes.
uint64_t tag_nodes(const Tag& t);

}  // namespace item_tag
