// Feeds arbitrary bytes, as an inflated player file, to the player file's
// scan and to the world's tree parser (mc_nbt), which the server read
// player files with before: the scan must take exactly the documents the
// parser takes whole (a compound root, nothing after it), and find what a
// reader of the tree finds: the root's entries and their bytes, the first
// DataVersion, the first Inventory when a list of compounds, each of its
// entries' bytes and the inventory window slot its Slot names, each slot's
// first and last entry, and of the last one its id, Count and tag, judged
// as item_tag judges the tag's bytes alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "play/item_tag.h"
#include "play/player_scan.h"
#include "protocol/bytes.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

uint32_t get(const mc_nbt::Doc& doc, uint32_t node, std::string_view name) {
  return mc_nbt::nbt_get(doc, node, name.data(), name.size());
}

// n bytes alike (either side may be null when n is 0).
bool same_bytes(const uint8_t* a, const uint8_t* b, uint64_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

bool integer_kind(uint8_t kind) { return kind == nbt::kByte || kind == nbt::kShort || kind == nbt::kInt; }

// The node's payload as the tree writes it equals the span's bytes.
void same_payload(const mc_nbt::Doc& doc, uint32_t node, const uint8_t* data, uint64_t at, uint64_t end) {
  bytes::Bytes out = bytes::bytes_new();
  mc_nbt::write_payload(doc, node, out);
  check(out.len == end - at && same_bytes(out.data, data + at, out.len));
  bytes::bytes_free(out);
}

// The window slots the file's Slot numbers name, as the game's inventory
// screen numbers them: the hotbar (Slot 0-8) is 36-44, the main inventory
// (9-35) keeps its numbers, the armour from feet (100) to head (103) is 8
// down to 5, the off hand (-106) is 45.
struct Named {
  int64_t first, last;  // the file's numbers
  int32_t window;       // of the first; the others follow, up or down
  int32_t step;
};
constexpr Named kNamed[] = {{0, 8, 36, 1}, {9, 35, 9, 1}, {100, 103, 8, -1}, {-106, -106, 45, 1}};

int32_t slot_of(const mc_nbt::Doc& doc, uint32_t entry) {
  const uint32_t slot = get(doc, entry, "Slot");
  if (!integer_kind(mc_nbt::nbt_kind(doc, slot))) return -1;
  const int64_t v = mc_nbt::nbt_i64(doc, slot);
  for (const Named& n : kNamed) {
    if (v >= n.first && v <= n.last) return n.window + n.step * static_cast<int32_t>(v - n.first);
  }
  return -1;
}

// The last entry of a slot, as the scan read it, against the tree's node.
void same_item(const mc_nbt::Doc& doc, uint32_t entry, const player_scan::Scan& scan, const player_scan::Item& item) {
  const uint32_t id = get(doc, entry, "id"), count = get(doc, entry, "Count"), tag = get(doc, entry, "tag");
  check(item.id_text == (mc_nbt::nbt_kind(doc, id) == nbt::kString));
  if (item.id_text) {
    uint32_t len = 0;
    const uint8_t* text = mc_nbt::nbt_str(doc, id, len);
    check(player_scan::id_text(scan, item) == std::string_view(reinterpret_cast<const char*>(text), len));
  }
  check(item.count_integer == integer_kind(mc_nbt::nbt_kind(doc, count)));
  check(!item.count_integer || item.count == mc_nbt::nbt_i64(doc, count));
  check(item.tagged == (mc_nbt::nbt_kind(doc, tag) == nbt::kCompound));
  if (!item.tagged) return;
  same_payload(doc, tag, scan.data, item.tag.at, item.tag.at + item.tag.len);
  check(item.tag.status == item_tag::tag_check(scan.data + item.tag.at, item.tag.len));
}

void same_inventory(const mc_nbt::Doc& doc, const player_scan::Scan& scan) {
  const uint32_t inventory = get(doc, mc_nbt::doc_root(doc), "Inventory");
  const bool listed = mc_nbt::nbt_kind(doc, inventory) == nbt::kList &&
                      mc_nbt::nbt_elem_kind(doc, inventory) == nbt::kCompound;
  check(scan.inventory == listed);
  if (!listed) {
    check(scan.entries.empty());
    for (const player_scan::Slot& s : scan.slots) check(s.first < 0 && s.last < 0);
    return;
  }
  check(scan.entries.size() == mc_nbt::nbt_count(doc, inventory));
  int64_t first[player_scan::kSlots], last[player_scan::kSlots];
  uint32_t last_node[player_scan::kSlots] = {};
  for (int i = 0; i < player_scan::kSlots; ++i) first[i] = last[i] = -1;
  int64_t index = 0;
  for (uint32_t e = mc_nbt::nbt_first(doc, inventory); e != 0; e = mc_nbt::nbt_next(doc, e), ++index) {
    const player_scan::Entry& entry = scan.entries[static_cast<size_t>(index)];
    same_payload(doc, e, scan.data, entry.at, entry.end);
    const int32_t slot = slot_of(doc, e);
    check(entry.slot == slot);
    if (slot < 0) continue;
    if (first[slot] < 0) first[slot] = index;
    last[slot] = index;
    last_node[slot] = e;
  }
  for (int i = 0; i < player_scan::kSlots; ++i) {
    check(scan.slots[i].first == first[i] && scan.slots[i].last == last[i]);
    if (last[i] >= 0) same_item(doc, last_node[i], scan, scan.slots[i].item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes::Bytes in{};
  in.data = const_cast<uint8_t*>(data);
  in.cap = in.len = size;
  mc_nbt::Doc doc{};
  const bool parsed = mc_nbt::doc_parse(doc, in, false, true).ok == 1;
  player_scan::Scan scan;
  const bool scanned = player_scan::scan_document(data, size, scan);
  check(scanned == parsed);
  if (parsed) {
    check(scan.work.walked <= size);
    const uint32_t root = mc_nbt::doc_root(doc);
    uint32_t name_len = 0;
    const uint8_t* name = mc_nbt::doc_root_name(doc, name_len);
    check(scan.name_len == name_len && same_bytes(data + scan.name_at, name, name_len));
    check(scan.children.size() == mc_nbt::nbt_count(doc, root));
    size_t k = 0;
    for (uint32_t c = mc_nbt::nbt_first(doc, root); c != 0; c = mc_nbt::nbt_next(doc, c), ++k) {
      const player_scan::Child& child = scan.children[k];
      uint32_t len = 0;
      const uint8_t* text = mc_nbt::nbt_name(doc, c, len);
      check(player_scan::child_name(scan, child) == std::string_view(reinterpret_cast<const char*>(text), len));
      check(player_scan::child_kind(scan, child) == mc_nbt::nbt_kind(doc, c));
      same_payload(doc, c, data, child.at + 3 + len, child.end);
    }
    const uint32_t version = get(doc, root, "DataVersion");
    check(scan.data_version ==
          (mc_nbt::nbt_kind(doc, version) == nbt::kInt ? static_cast<int32_t>(mc_nbt::nbt_i64(doc, version)) : 0));
    same_inventory(doc, scan);
  }
  mc_nbt::doc_free(doc);
  return 0;
}
