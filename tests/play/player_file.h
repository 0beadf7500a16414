// Player data files for the play tests: documents built entry by entry in
// the shape the game writes them, and gzip through zlib, an independent
// implementation of the format.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "play/item_tag.h"
#include "play/sv_inventory.h"
#include "protocol/bytes.h"
#include "server/sv_state.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace player_file {

// gunzip through zlib, an independent decoder: at most `cap` bytes, empty
// past them.
inline std::string gunzip(const std::string& gz, size_t cap = 1 << 20) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out(cap, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  out.resize(r == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

// One gzip member of the bytes, through zlib at level 6.
inline std::string gzip(const std::string& raw) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(raw.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzipped player document of XpLevel 30 and a byte array "Filler" of n
// zeros, through zlib at level 1, fed a block at a time: a file of a few
// hundred KB that inflates past n bytes, never held inflated here.
inline std::string gzip_filler(uint32_t n) {
  bytes::Bytes head = bytes::bytes_new();
  nbt::nbt_root_begin(head, "", 0);
  nbt::nbt_c_int(head, "XpLevel", 30);
  bytes::put_u8(head, nbt::kByteArray);
  nbt::nbt_name(head, "Filler", 6);
  bytes::put_i32(head, static_cast<int32_t>(n));
  const std::string first(reinterpret_cast<const char*>(head.data), head.len), zeros(1 << 20, '\0'), last(1, '\0');
  bytes::bytes_free(head);
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[1 << 16];
  auto feed = [&](const char* data, size_t len, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(len);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(first.data(), first.size(), Z_NO_FLUSH);
  for (uint32_t left = n; left > 0;) {
    const uint32_t k = left < zeros.size() ? left : static_cast<uint32_t>(zeros.size());
    feed(zeros.data(), k, Z_NO_FLUSH);
    left -= k;
  }
  feed(last.data(), last.size(), Z_FINISH);  // the root's end
  deflateEnd(&z);
  return out;
}

// One Inventory entry of a hand-made file: Slot (byte, or short when
// `short_slot`), id (a string, or an int when `int_id`), Count (byte, or
// short when `short_count`; none when `no_count`), and a tag {Damage:5}
// when `damage`.
struct Entry {
  int16_t slot;
  const char* id;
  int16_t count;
  bool short_slot = false, short_count = false, int_id = false, no_count = false, damage = false;
};

// A player document holding XpLevel 30, Pos (100, 100, 100), playerGameType
// 3, SelectedItemSlot 4 and an Inventory of the entries in order.
inline std::string file_with(const std::vector<Entry>& inventory) {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "XpLevel", 30);
  nbt::nbt_c_list_open(b, "Pos", nbt::kDouble, 3);
  for (int i = 0; i < 3; ++i) bytes::put_u64(b, 0x4059000000000000ull);  // 100.0
  nbt::nbt_c_int(b, "playerGameType", 3);
  nbt::nbt_c_int(b, "SelectedItemSlot", 4);
  nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, static_cast<int32_t>(inventory.size()));
  for (const Entry& e : inventory) {
    if (e.short_slot) nbt::nbt_c_short(b, "Slot", e.slot);
    else nbt::nbt_c_byte(b, "Slot", static_cast<int8_t>(e.slot));
    if (e.int_id) nbt::nbt_c_int(b, "id", 1);
    else nbt::nbt_c_string(b, "id", e.id);
    if (e.short_count) nbt::nbt_c_short(b, "Count", e.count);
    else if (!e.no_count) nbt::nbt_c_byte(b, "Count", static_cast<int8_t>(e.count));
    if (e.damage) {
      nbt::nbt_c_compound_begin(b, "tag");
      nbt::nbt_c_int(b, "Damage", 5);
      nbt::nbt_end(b);
    }
    nbt::nbt_end(b);
  }
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

// Two lower-case hex digits a byte, as values texts take bytes.
inline std::string hex(const std::string& raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * raw.size(), '0');
  char* to = out.data();  // written through a pointer: quick in the tests' unoptimised builds
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    to[2 * i] = kDigits[c >> 4];
    to[2 * i + 1] = kDigits[c & 15];
  }
  return out;
}

// A compound's payload, as an item's tag holds it: the entries `fill`
// writes, then the end byte.
template <typename Fill>
std::string compound_payload(Fill fill) {
  bytes::Bytes b = bytes::bytes_new();
  fill(b);
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

// A compound payload of exactly n bytes (n >= 13): one byte array "pages".
inline std::string sized_payload(uint64_t n) {
  const std::string filler(n - 13, 'p');
  return compound_payload([&filler](bytes::Bytes& b) {
    nbt::nbt_c_byte_array(b, "pages", reinterpret_cast<const uint8_t*>(filler.data()),
                          static_cast<int32_t>(filler.size()));
  });
}

// {display:{Name}}.
inline std::string named(const char* text) {
  return compound_payload([text](bytes::Bytes& b) {
    nbt::nbt_c_compound_begin(b, "display");
    nbt::nbt_c_string(b, "Name", text);
    nbt::nbt_end(b);
  });
}

// A compound payload of exactly kMaxPayload (32 KiB) bytes that is one
// list of empty compounds: the most NBT entries (32,758) of any tag a slot
// holds.
inline std::string dense_payload() {
  constexpr int32_t n = static_cast<int32_t>(item_tag::kMaxPayload) - 10;  // the list's head 9 bytes, the end byte 1
  return compound_payload([](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "x", nbt::kCompound, n);
    for (int32_t i = 0; i < n; ++i) nbt::nbt_end(b);
  });
}

// One Inventory entry: Slot, id, Count and, unless empty, the payload as
// its compound "tag".
struct TagEntry {
  int8_t slot;
  const char* id;
  int8_t count;
  std::string tag;
};

// The entry "Inventory": a list of the entries, in order.
inline void put_inventory(bytes::Bytes& b, const std::vector<TagEntry>& inventory) {
  nbt::nbt_c_list_open(b, "Inventory", nbt::kCompound, static_cast<int32_t>(inventory.size()));
  for (const TagEntry& e : inventory) {
    nbt::nbt_c_byte(b, "Slot", e.slot);
    nbt::nbt_c_string(b, "id", e.id);
    nbt::nbt_c_byte(b, "Count", e.count);
    if (!e.tag.empty()) {
      nbt::nbt_c_compound_begin(b, "tag");
      bytes::put_text(b, e.tag);
    }
    nbt::nbt_end(b);
  }
}

// A player document holding XpLevel 30 and an Inventory of the entries.
inline std::string tagged_file(const std::vector<TagEntry>& inventory) {
  bytes::Bytes b = bytes::bytes_new();
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "XpLevel", 30);
  put_inventory(b, inventory);
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

// The Slot numbers of a player file's inventory entries, one for each
// slot a player holds, in the order the game writes them: the hotbar 0-8,
// the main inventory 9-35, the armour from feet to head 100-103, the off
// hand -106.
inline std::vector<int8_t> file_slots() {
  std::vector<int8_t> out;
  for (int8_t slot = 0; slot <= 35; ++slot) out.push_back(slot);
  for (int8_t slot = 100; slot <= 103; ++slot) out.push_back(slot);
  out.push_back(-106);
  return out;
}

// The inventory window's slot (as the game's inventory screen numbers
// them) that a file's Slot number names: the hotbar 0-8 is 36-44, the main
// inventory 9-35 keeps its numbers, the armour 100 (feet) to 103 (head) is
// 8 down to 5, the off hand -106 is 45; -1 for any other number.
inline int32_t window_of(int32_t file_slot) {
  if (file_slot >= 0 && file_slot <= 8) return 36 + file_slot;
  if (file_slot >= 9 && file_slot <= 35) return file_slot;
  if (file_slot >= 100 && file_slot <= 103) return 108 - file_slot;
  return file_slot == -106 ? 45 : -1;
}

// The payload of window slot k's tag (sv_inventory); empty for none.
inline std::string window_tag(const sv_state::Session& p, int32_t k) {
  uint64_t len = 0;
  const uint8_t* data = item_tag::tag_payload(p.inv.tags[k], len);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// The payload of hotbar slot i's tag; empty for none.
inline std::string tag_of(const sv_state::Session& p, int i) {
  uint64_t len = 0;
  const uint8_t* data = item_tag::tag_payload(p.inv.tags[sv_inventory::hotbar_slot(i)], len);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Java's DataInputStream.readUTF over the n bytes at p, written here from
// its documented rules: the UTF-16 chars it reads, or false where it throws
// UTFDataFormatException (a lead byte 10xxxxxx or 1111xxxx, a continuation
// byte that is not 10xxxxxx, a sequence cut by the end).
inline bool read_utf(const uint8_t* p, size_t n, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 0;
    if (len == 0 || n - i < len) return false;
    unsigned unit = len == 1 ? c : len == 2 ? c & 0x1F : c & 0x0F;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      unit = unit << 6 | (p[i + k] & 0x3F);
    }
    out += static_cast<char16_t>(unit);
    i += len;
  }
  return true;
}

// Every name and string of an NBT document (a compound with a name, as the
// game's files start) read by read_utf, in the order of the document, in
// `out`; false when one of them is malformed or the document ends early or
// runs on. A reader of its own, sharing nothing with the server's.
class JavaTexts {
 public:
  explicit JavaTexts(const std::string& raw) : raw_(raw) {}
  bool read(std::vector<std::u16string>& out) {
    out_ = &out;
    return take(1) == 10 && text() && payload(10) && pos_ == raw_.size();
  }

 private:
  // The next n bytes as a big-endian number; -1 past the end.
  int64_t take(size_t n) {
    if (n > raw_.size() - pos_) {
      ok_ = false;
      return -1;
    }
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(raw_[pos_++]);
    return v;
  }
  bool text() {
    const int64_t n = take(2);
    if (!ok_ || static_cast<size_t>(n) > raw_.size() - pos_) return false;
    std::u16string s;
    if (!read_utf(reinterpret_cast<const uint8_t*>(raw_.data()) + pos_, static_cast<size_t>(n), s)) return false;
    pos_ += static_cast<size_t>(n);
    out_->push_back(s);
    return true;
  }
  bool payload(int64_t type) {
    static constexpr size_t kWidth[] = {0, 1, 2, 4, 8, 4, 8, 1, 0, 0, 0, 4, 8};
    switch (type) {
      case 1: case 2: case 3: case 4: case 5: case 6: take(kWidth[type]); return ok_;
      case 7: case 11: case 12: {
        const int64_t n = static_cast<int32_t>(take(4));
        if (!ok_ || n < 0 || static_cast<size_t>(n) * kWidth[type] > raw_.size() - pos_) return false;
        pos_ += static_cast<size_t>(n) * kWidth[type];
        return true;
      }
      case 8: return text();
      case 9: {
        const int64_t element = take(1), n = static_cast<int32_t>(take(4));
        for (int64_t i = 0; ok_ && i < n; ++i) {
          if (!payload(element)) return false;
        }
        return ok_ && n >= 0;
      }
      case 10:
        for (int64_t t = take(1); ok_ && t != 0; t = take(1)) {
          if (!text() || !payload(t)) return false;
        }
        return ok_;
      default: return false;
    }
  }

  const std::string& raw_;
  size_t pos_ = 0;
  bool ok_ = true;
  std::vector<std::u16string>* out_ = nullptr;
};

// A parsed document that frees itself.
struct Parsed {
  mc_nbt::Doc doc = mc_nbt::doc_new();
  bool ok = false;
  explicit Parsed(const std::string& raw) {
    bytes::Bytes view;
    view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(raw.data()));
    view.cap = view.len = raw.size();
    ok = mc_nbt::doc_parse(doc, view, false, true).ok;
  }
  ~Parsed() { mc_nbt::doc_free(doc); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  uint32_t at(const char* name) const { return at(mc_nbt::doc_root(doc), name); }
  uint32_t at(uint32_t node, const char* name) const { return mc_nbt::nbt_get(doc, node, name, std::strlen(name)); }
  std::string str(uint32_t node) const {
    uint32_t len = 0;
    const uint8_t* p = mc_nbt::nbt_str(doc, node, len);
    return std::string(reinterpret_cast<const char*>(p), len);
  }
  double f64_at(uint32_t list, uint32_t i) const {
    uint64_t bits = mc_nbt::nbt_f64(doc, mc_nbt::nbt_at(doc, list, i));
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  float f32(uint32_t node) const {
    uint32_t bits = static_cast<uint32_t>(mc_nbt::nbt_f32(doc, node));
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
  }
};

}  // namespace player_file
