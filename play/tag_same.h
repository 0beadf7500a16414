// tag_same: whether two item tags hold the same compound, whatever the
// order of its entries.
//
// The game's client keeps a compound's entries in a hash map and writes
// them in the map's order, so a stack it sends back may carry the tag the
// server holds with its entries in another order, at any level. Two
// payloads hold the same compound when every compound in them, at any
// level, has the same entries (name, type and value) in any order; list
// elements, arrays, numbers and texts compare in order, byte for byte. An
// empty compound is the same as no tag: neither gives the stack anything.
// A compound with two entries of one name is the same only as its own
// bytes.
//
// Costs: equal bytes are one compare, and payloads of different lengths
// differ at once (reordering keeps a payload's length). Otherwise the
// compounds whose bytes differ have their entries listed (a pass over
// their values) and sorted by name, O(n log n) in the entries, with one
// list of entry spans a compound level; the bytes passed are held to 16
// times the payloads' length, past which the payloads count as not the
// same (only a tag nested hundreds of levels deep with a reordering at
// the bottom gets there). The payloads must be well formed (as every
// item_tag holds them); a walk that fails gives "not the same". Any
// thread; nothing is kept.
#pragma once

#include <cstdint>

#include "play/item_tag.h"

namespace tag_same {

// The tag holds the same compound as the payload (null and 0: no tag).
bool tag_same(const item_tag::Tag& held, const uint8_t* payload, uint64_t len);
// The same for two payloads.
bool payload_same(const uint8_t* a, uint64_t a_len, const uint8_t* b, uint64_t b_len);

}  // namespace tag_same
