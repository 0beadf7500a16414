// The texts an item tag holds: every string and entry name, at any depth,
// taken as the game's NBT reader takes it, a client's 4-byte sequences
// converted to surrogate pairs, anything else the reader refuses refused
// with the whole tag, whichever way the tag arrives.
#include "play/item_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "player_file.h"
#include "protocol/bytes.h"
#include "world/nbt.h"

namespace {

using player_file::compound_payload;

// Where a row's text sits in the payload.
enum class Place { string, name, listed };

// {display:{Name:t}}; {t:1b}; or {Items:[{id:"x"}, {tag:{display:{Lore:["a", t]}}}]},
// the text in a list of strings in a compound of a list of compounds.
std::string with_text(Place place, const std::string& t) {
  return compound_payload([&](bytes::Bytes& b) {
    switch (place) {
      case Place::string:
        nbt::nbt_c_compound_begin(b, "display");
        nbt::nbt_string(b, "Name", 4, t.data(), t.size());
        nbt::nbt_end(b);
        break;
      case Place::name:
        nbt::nbt_byte(b, t.data(), t.size(), 1);
        break;
      case Place::listed:
        nbt::nbt_c_list_open(b, "Items", nbt::kCompound, 2);
        nbt::nbt_c_string(b, "id", "x");
        nbt::nbt_end(b);
        nbt::nbt_c_compound_begin(b, "tag");
        nbt::nbt_c_compound_begin(b, "display");
        nbt::nbt_c_list_open(b, "Lore", nbt::kString, 2);
        nbt::nbt_raw_string(b, "a", 1);
        nbt::nbt_raw_string(b, t.data(), t.size());
        nbt::nbt_end(b);
        nbt::nbt_end(b);
        nbt::nbt_end(b);
        break;
    }
  });
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The tag's payload, or "(none)".
std::string held(const item_tag::Tag& t) {
  uint64_t len = 0;
  const uint8_t* p = item_tag::tag_payload(t, len);
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), len) : "(none)";
}

// Sets the payload through both doors (tag_set, and tag_set_wire under a
// root name that is dropped) on a tag that held {} before; returns the
// status of each and, in `got`, what each tag then holds.
struct Both {
  item_tag::Status set, wire;
  std::string got_set, got_wire;
};
Both set_both(const std::string& payload) {
  static const std::string old(1, '\0');
  item_tag::Tag a, b;
  item_tag::tag_set(a, u8(old), old.size());
  item_tag::tag_set(b, u8(old), old.size());
  const std::string wire = std::string("\x0a\x00\x02rn", 5) + payload;
  Both r{item_tag::tag_set(a, u8(payload), payload.size()), item_tag::tag_set_wire(b, u8(wire), wire.size()),
         held(a), held(b)};
  item_tag::tag_clear(a);
  item_tag::tag_clear(b);
  return r;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";            // U+1F600 in standard UTF-8
const std::string kEmojiPair = "\xED\xA0\xBD\xED\xB8\x80";  // the same as the game writes it

TEST(ItemTag, EveryTextIsHeldAsTheGameReadsItConvertedOrRefusedWithTheWholeTag) {
  struct Row {
    const char* what;
    std::string text;
    std::string want;  // the text the tag holds; empty: refused
  };
  const Row rows[] = {
      {"ASCII", "Sword", "Sword"},
      {"a NUL byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"2- and 3-byte sequences", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      {"NUL in two bytes", "\xC0\x80", "\xC0\x80"},
      {"a surrogate pair already as the game writes it", "x" + kEmojiPair, "x" + kEmojiPair},
      {"a lone surrogate half", "\xED\xA0\xBD", "\xED\xA0\xBD"},
      {"a 4-byte emoji", "Sword " + kEmoji, "Sword " + kEmojiPair},
      {"4-byte sequences side by side and among others", kEmoji + kEmoji + "\xC3\xA9" + kEmoji,
       kEmojiPair + kEmojiPair + "\xC3\xA9" + kEmojiPair},
      {"U+10000", "\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
      {"FF FE", "Sword \xFF\xFE", ""},
      {"a lone continuation byte", "a\x80", ""},
      {"a wrong continuation byte", "\xE2\x82\x41", ""},
      {"a 2-byte sequence cut by the end", "ab\xC3", ""},
      {"a 3-byte sequence cut by the end", "ab\xE2\x82", ""},
      {"a 4-byte sequence cut by the end", "ab\xF0\x9F\x98", ""},
      {"an F8 lead", "\xF8\x88\x80\x80\x80", ""},
      {"an F5 lead", "\xF5\x80\x80\x80", ""},
      {"a 4-byte sequence above U+10FFFF", "\xF4\x90\x80\x80", ""},
      {"an overlong 4-byte sequence", "\xF0\x8F\xBF\xBF", ""},
  };
  for (const Place place : {Place::string, Place::name, Place::listed}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + " in place " + std::to_string(static_cast<int>(place)));
      const Both got = set_both(with_text(place, r.text));
      const item_tag::Status want = r.want.empty() ? item_tag::kMalformed : item_tag::kOk;
      const std::string want_held = r.want.empty() ? std::string(1, '\0') : with_text(place, r.want);
      EXPECT_EQ(got.set, want);
      EXPECT_EQ(got.wire, want);
      EXPECT_TRUE(got.got_set == want_held) << player_file::hex(got.got_set);
      EXPECT_TRUE(got.got_wire == want_held) << player_file::hex(got.got_wire);
    }
  }
}

// The converted form byte for byte, length prefixes included: {"😀":"a😀"}.
TEST(ItemTag, AConvertedTextCarriesItsNewLength) {
  const std::string payload =
      std::string("\x08\x00\x04", 3) + kEmoji + std::string("\x00\x05", 2) + "a" + kEmoji + '\0';
  const std::string want =
      std::string("\x08\x00\x06", 3) + kEmojiPair + std::string("\x00\x07", 2) + "a" + kEmojiPair + '\0';
  const Both got = set_both(payload);
  EXPECT_EQ(got.set, item_tag::kOk);
  EXPECT_TRUE(got.got_set == want) << player_file::hex(got.got_set);
  EXPECT_TRUE(got.got_wire == want) << player_file::hex(got.got_wire);
}

// {s:t} takes 7 bytes besides t; emojis grow by 2 bytes each converted.
std::string sized_with_emojis(uint64_t converted_len, int emojis) {
  const uint64_t text = converted_len - 7 - 6 * static_cast<uint64_t>(emojis);
  std::string t(text, 'a');
  for (int i = 0; i < emojis; ++i) t += kEmoji;
  return compound_payload([&t](bytes::Bytes& b) { nbt::nbt_string(b, "s", 1, t.data(), t.size()); });
}

TEST(ItemTag, APayloadConvertedPastTheBoundOrWithBytesAfterItsEndIsRefused) {
  const std::string damage("\x03\x00\x06""Damage\x00\x00\x00\x05\x00", 14);  // {Damage:5}
  struct Row {
    const char* what;
    std::string payload;
    item_tag::Status want;
  };
  const Row rows[] = {
      {"converted to the bound", sized_with_emojis(item_tag::kMaxPayload, 100), item_tag::kOk},
      {"converted one byte past the bound", sized_with_emojis(item_tag::kMaxPayload + 1, 100), item_tag::kTooLarge},
      {"one byte after the end", damage + '\0', item_tag::kMalformed},
      {"a second compound after the end", damage + damage, item_tag::kMalformed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_LE(r.payload.size(), item_tag::kMaxPayload);
    const Both got = set_both(r.payload);
    EXPECT_EQ(got.set, r.want);
    EXPECT_EQ(got.wire, r.want);
    const uint64_t want_len = r.want == item_tag::kOk ? item_tag::kMaxPayload : 1;
    EXPECT_EQ(got.got_set.size(), want_len);
    EXPECT_EQ(got.got_wire.size(), want_len);
  }
}

// {n:{n:{...{}}}}: a compound nested `levels` levels below the payload's.
std::string nested(int levels) {
  std::string inner(1, '\0');
  for (int i = 0; i < levels; ++i) inner = std::string("\x0a\x00\x01n", 4) + inner + '\0';
  return inner;
}

// A tag inside a larger document (a player file's Inventory entry) is
// judged by the one walk that finds where it ends there, as tag_set judges
// it alone, whatever the document holds around it: the walk stops at the
// payload's end, the verdict is tag_check's, and what tag_hold then holds
// is what tag_set holds. Texts more than 32 KiB into a payload are not
// judged (it is too large anyway), and the document's own nesting bound,
// not the slot's, decides whether the walk itself succeeds.
TEST(ItemTag, ATagFoundInADocumentIsJudgedByTheWalkThatFindsItsEnd) {
  struct Row {
    const char* what;
    std::string payload;
  };
  const Row rows[] = {
      {"{Damage:5}", std::string("\x03\x00\x06""Damage\x00\x00\x00\x05\x00", 14)},
      {"an emoji to convert", with_text(Place::listed, "Sword " + kEmoji)},
      {"FF FE", with_text(Place::string, "Sword \xFF\xFE")},
      {"converted past the bound", sized_with_emojis(item_tag::kMaxPayload + 1, 100)},
      {"at the bound", player_file::sized_payload(item_tag::kMaxPayload)},
      {"past the bound", player_file::sized_payload(item_tag::kMaxPayload + 1)},
      {"past the bound, FF FE beyond it",
       player_file::sized_payload(item_tag::kMaxPayload).substr(0, item_tag::kMaxPayload - 1) +
           with_text(Place::string, "\xFF\xFE")},
      {"256 levels below", nested(256)},
      {"257 levels below", nested(257)},
  };
  const std::string before("\x01\x00\x01" "b\x07", 5), after("\x08\x00\x01s\x00\x00\x00", 7);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string doc = before + r.payload + after;
    bytes::Bytes in;
    in.data = const_cast<uint8_t*>(u8(doc));
    in.cap = in.len = doc.size();
    in.pos = before.size();
    nbt::Walk w;
    w.levels = 508;
    item_tag::Found found;
    ASSERT_EQ(item_tag::tag_find(in, w, found).status, nbt::kOk);
    EXPECT_EQ(in.pos, before.size() + r.payload.size());
    EXPECT_EQ(found.at, before.size());
    EXPECT_EQ(found.len, r.payload.size());
    EXPECT_EQ(found.status, item_tag::tag_check(u8(r.payload), r.payload.size()));
    item_tag::Tag from_doc, alone;
    EXPECT_EQ(item_tag::tag_hold(from_doc, u8(doc), found), item_tag::tag_set(alone, u8(r.payload), r.payload.size()));
    EXPECT_TRUE(held(from_doc) == held(alone));
    item_tag::tag_clear(from_doc);
    item_tag::tag_clear(alone);
  }

  // The document's bounds: its nesting left, its entries left.
  const std::string deep = nested(300);
  bytes::Bytes in;
  in.data = const_cast<uint8_t*>(u8(deep));
  in.cap = in.len = deep.size();
  nbt::Walk w;
  w.levels = 299;
  item_tag::Found found;
  EXPECT_EQ(item_tag::tag_find(in, w, found).status, nbt::kTooDeep);
  in.pos = 0;
  w.levels = 300;
  w.entries = 299;
  EXPECT_EQ(item_tag::tag_find(in, w, found).status, nbt::kTooMany);
  in.pos = 0;
  w.entries = 300;
  EXPECT_EQ(item_tag::tag_find(in, w, found).status, nbt::kOk);
  EXPECT_EQ(w.entries, 0u);
  EXPECT_EQ(found.status, item_tag::kMalformed);
}

// A payload whose text `t` starts `at` bytes into it: a byte array filling
// what comes before, then {s: t}.
std::string text_at(uint64_t at, const std::string& t) {
  const uint64_t head = 3 + 1 + 4;  // the array's tag byte and name "f", its count
  const std::string filler(at - head - 4, 'f');  // 4: the string entry's tag byte, name "s", length
  return compound_payload([&](bytes::Bytes& b) {
    nbt::nbt_c_byte_array(b, "f", u8(filler), static_cast<int32_t>(filler.size()));
    nbt::nbt_string(b, "s", 1, t.data(), t.size());
  });
}

// Every text of a tag is judged wherever it lies in the payload, up to the
// tag's bound: one the game refuses refuses the tag, one to convert is
// converted, through both doors and found in a document.
TEST(ItemTag, ATextIsJudgedWhereverItLiesWithinTheBound) {
  constexpr uint64_t kMax = item_tag::kMaxPayload;
  for (uint64_t at : {uint64_t{64}, kMax / 2 + 1, kMax * 3 / 4, kMax - 16}) {
    SCOPED_TRACE(at);
    struct Row {
      std::string text;
      item_tag::Status status;
      uint64_t grows;  // bytes the held payload gains
    };
    const Row rows[] = {{"plain", item_tag::kOk, 0}, {"\xFF\xFE", item_tag::kMalformed, 0},
                        {"cut \xE2\x82", item_tag::kMalformed, 0}, {kEmoji, item_tag::kOk, 2}};
    for (const Row& r : rows) {
      const std::string payload = text_at(at, r.text);
      ASSERT_LE(payload.size() + r.grows, kMax);
      ASSERT_EQ(payload.find(r.text), at + 2) << "the text's length is at `at`";
      const Both both = set_both(payload);
      EXPECT_EQ(both.set, r.status);
      EXPECT_EQ(both.wire, r.status);
      if (r.status == item_tag::kOk) {
        EXPECT_EQ(both.got_set.size(), payload.size() + r.grows);
      }
      bytes::Bytes in;
      in.data = const_cast<uint8_t*>(u8(payload));
      in.cap = in.len = payload.size();
      nbt::Walk w;
      item_tag::Found found;
      ASSERT_EQ(item_tag::tag_find(in, w, found).status, nbt::kOk);
      EXPECT_EQ(found.status, r.status);
    }
  }
}

}  // namespace
