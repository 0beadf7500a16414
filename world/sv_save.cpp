// The saved-world source: level.dat, the four-slot cache of open region
// files with its memory of missing and refused files, damage log lines, and
// the copy of one stored chunk into a column.
#include "world/sv_save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "server/dd_log.h"
#include "server/file_io.h"
#include "world/nbt.h"
#include "world/save_world.h"
#include "world/sv_be.h"

namespace sv_save {

namespace {

// Together with kFirstSection this covers stored Y -4..19. The 24 sections of 16 layers match the
// height of 384 set in save_source_open, and each needs its own bit in the 32-bit written mask.
constexpr int32_t kColumnSections = 24;
constexpr std::string_view kPrefix = "minecraft:";
constexpr uint32_t kListed = 8;  // chunks named in one damage line

// The result is a view into the argument, so it lasts only as long as that text. A string shorter
// than the prefix is handled too, because substr clamps its length.
std::string_view drop_prefix(std::string_view s) {
  return s.substr(0, kPrefix.size()) == kPrefix ? s.substr(kPrefix.size()) : s;
}

std::string_view view_of(const textbuf::Buf& b) { return textbuf::buf_view(b); }

uint32_t get(const mc_nbt::Doc& doc, uint32_t node, std::string_view name) {
  return mc_nbt::nbt_get(doc, node, name.data(), name.size());
}

// The range test relies on the integer tags byte, short, int and long having consecutive numbers.
// When it fails, out keeps its value, so the caller's default survives.
bool int_entry(const mc_nbt::Doc& doc, uint32_t compound, std::string_view name, int64_t& out) {
  uint32_t e = get(doc, compound, name);
  uint8_t tag = mc_nbt::nbt_kind(doc, e);
  if (!e || tag < nbt::kByte || tag > nbt::kLong) return false;
  out = mc_nbt::nbt_i64(doc, e);
  return true;
}

// Blocks of one stored section into column section s (all 4096 states, and
// its bit in src.written), or nothing when they cannot be read.
void copy_blocks(SaveSource& src, uint32_t section, int32_t s, uint16_t* states) {
  const save_chunk::ChunkDoc& c = src.chunk;
  const uint32_t palette = save_chunk::block_palette(c, section);
  // block_map has 4096 entries and the loop below fills one per palette entry without a bound of
  // its own, so a larger palette has to stop here.
  if (save_chunk::section_block_palette_size(c, section) > 4096) return;
  uint32_t i = 0;
  for (uint32_t e = mc_nbt::nbt_first(c.doc, palette); e; e = mc_nbt::nbt_next(c.doc, e), ++i) {
    save_chunk::entry_text_node(c.doc, e, src.text);
    // Anything outside 1..65535 becomes 0, which is air. Without the upper limit the cast would
    // wrap: 70000 would turn into the unrelated state 4464.
    int32_t state = mc_registry::reg_state_by_text(src.registry, view_of(src.text));
    src.block_map[i] = state > 0 && state <= 0xFFFF ? static_cast<uint16_t>(state) : 0;
  }
  // The indices go straight into the column as states; a refused section
  // is left out of `written`, so the fill clears it to air.
  uint16_t* out = states + static_cast<uint64_t>(s) * sv_world::kStatesPerSection;
  if (save_chunk::section_blocks_mapped(c, section, src.block_map, out).ok) src.written |= uint32_t{1} << s;
}

// Decodes the 64 cell indices, turns each palette name into an id, then joins the two. An early
// return leaves the default biome that world_fill wrote, whereas an unknown name inside a readable
// palette becomes plains.
void copy_biomes(SaveSource& src, uint32_t section, int32_t column_section, sv_world::Column& column) {
  const save_chunk::ChunkDoc& c = src.chunk;
  const uint32_t palette = save_chunk::biome_palette(c, section);
  const uint32_t n = save_chunk::section_biome_palette_size(c, section);
  // A section has 64 biome cells, and biome_map holds as many entries, so a longer palette would
  // overrun it.
  if (n == 0 || n > 64) return;
  if (!save_chunk::section_biomes(c, section, src.biome_indices).ok) return;
  uint32_t i = 0;
  for (uint32_t e = mc_nbt::nbt_first(c.doc, palette); e; e = mc_nbt::nbt_next(c.doc, e), ++i) {
    save_chunk::entry_text_node(c.doc, e, src.text);
    src.biome_map[i] = biome_id_of(src, view_of(src.text));
  }
  uint16_t* out = column.biomes + static_cast<uint64_t>(column_section) * 64;
  // A cell with index 2 gets the id of the third palette entry, so names are looked up once per
  // palette entry rather than once per cell.
  for (uint32_t k = 0; k < 64; ++k) out[k] = src.biome_map[src.biome_indices[k]];
}

// Whether any of the n bytes (a multiple of 8) is not 0, a word at a time.
bool any_set(const uint8_t* p, uint64_t n) {
  uint64_t any = 0;
  for (uint64_t i = 0; i < n; i += 8) {
    // Copying into a local word avoids reading a uint64_t through a pointer that may not be
    // aligned for it.
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    any |= w;
  }
  return any != 0;
}

void copy_light_layer(const save_chunk::ChunkDoc& c, uint32_t section, std::string_view key, bool sky,
                      int32_t layer, sv_world::Column& column) {
  uint64_t len;
  const uint8_t* p = save_chunk::section_light_array(c, section, key, len);
  // A missing or wrongly sized array sets no mask bit, and the slot keeps whatever bytes an
  // earlier fill left. Readers of the column must therefore go by the masks, not by the light
  // bytes.
  if (!p || len != sv_world::kLightLayer) return;
  std::memcpy(sv_world::column_light_slot(column, sky, static_cast<uint64_t>(layer)), p, len);
  const uint64_t bit = uint64_t{1} << layer;
  // An all-zero array is recorded as empty instead of present, so a layer copied here lands in
  // exactly one of the two masks of its kind.
  if (any_set(p, len)) (sky ? column.sky_mask : column.block_mask) |= bit;
  else (sky ? column.empty_sky_mask : column.empty_block_mask) |= bit;
}

// Marks every layer up to the highest one with sky light as empty where it has no data. With
// sky_mask 0b1010 the top is 3, m is 0b1111 and empty_sky_mask becomes 0b0101. This replaces the
// empty bits set by copy_light_layer, so empty layers above the top are dropped.
void mark_empty_layers(sv_world::Column& column) {
  const int32_t top = light_top_layer(column.sky_mask);
  if (top < 0) return;
  // Shifting a 64-bit value by 64 is undefined, so a top of 63 takes the full mask directly.
  const uint64_t m = top >= 63 ? ~uint64_t{0} : (uint64_t{1} << (top + 1)) - 1;
  column.empty_sky_mask = m & ~column.sky_mask;
  column.empty_block_mask = m & ~column.block_mask;
}

// `seen` holds bit (layer) of every section Y already copied: a later
// section with the same Y is ignored (the write-back keeps the first one
// too), which also bounds a fill's work to 26 sections whatever the chunk
// holds.
void copy_section(SaveSource& src, uint32_t section, sv_world::Column& column, uint64_t& seen) {
  const int32_t y = save_chunk::chunk_section_y(src.chunk, section);
  // Layer 0 is the section below the column: Y -5 gives 0, Y -4 gives 1 and Y 20 gives 25.
  const int32_t layer = y - kFirstSection + 1;
  // The range is tested before the shift, since shifting by a negative or too large layer is
  // undefined.
  if (layer < 0 || layer >= kLayers || (seen >> layer) & 1) return;
  // Set before anything is copied, so a first section whose data turns out unreadable still shuts
  // out a later one with the same Y.
  seen |= uint64_t{1} << layer;
  // Layers 0 and 25 lie outside the column and carry light only; copying their blocks or biomes
  // would write outside the column's sections.
  if (y >= kFirstSection && y < kFirstSection + kColumnSections) {
    copy_blocks(src, section, y - kFirstSection, column.states);
    copy_biomes(src, section, y - kFirstSection, column);
  }
  copy_light_layer(src.chunk, section, "SkyLight", true, layer, column);
  copy_light_layer(src.chunk, section, "BlockLight", false, layer, column);
}

// Also called on slots that hold no file. Clearing read_failure_logged lets the next file or
// version in this slot log its own first unreadable chunk.
void slot_empty(RegionSlot& slot) {
  mc_anvil::region_close(slot.file);
  slot.loaded = 0;
  slot.read_failure_logged = 0;
  slot.rx = slot.rz = 0;
}

// ---- the memory of missing and refused region files ----

std::string region_path(const SaveSource& src, int32_t rx, int32_t rz) {
  // region_dir has no terminating NUL, so it is read through its length. Region (-1, 0) gives a
  // path ending in "/r.-1.0.mca".
  return std::string(view_of(src.region_dir)) + "/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
}

// A load failure that may pass by itself: the file is tried again next time.
bool passing_failure(uint32_t status, const mc_anvil::LoadFault& f) {
  // EMFILE and ENFILE are the process and system limits on open files. Remembering such a failure
  // would keep a good file shown as air until its stamp changed.
  return status == mc_anvil::kNoMemory || f.err == ENOMEM || f.err == EMFILE || f.err == ENFILE || f.err == EINTR;
}

// The used flag has to be tested because a blank entry has coordinates 0, 0 and would otherwise
// match region (0, 0).
RefusedRegion* find_refused(SaveSource& src, int32_t rx, int32_t rz) {
  for (RefusedRegion& r : src.refused)
    if (r.used && r.rx == rx && r.rz == rz) return &r;
  return nullptr;
}

// A free entry, else the next one in turn.
void remember_refused(SaveSource& src, int32_t rx, int32_t rz, const file_io::Stamp& stamp) {
  RefusedRegion* spot = nullptr;
  for (RefusedRegion& r : src.refused)
    if (!r.used && spot == nullptr) spot = &r;
  if (spot == nullptr) {
    spot = &src.refused[src.next_refused];
    // The cursor moves only when the table is full, and wraps from 63 to 0.
    src.next_refused = (src.next_refused + 1) % kRefusedSlots;
  }
  *spot = RefusedRegion{rx, rz, 1, stamp};
}

// ---- damage log lines ----

std::string chunk_text(int32_t cx, int32_t cz) {
  std::string text = "(";
  text += std::to_string(cx) + ", " + std::to_string(cz) + ")";
  return text;
}

// Header entries run along x first, 32 to a row. Entry 33 of region (-1, 0) is x = -32 + 1 and z =
// 0 + 1, so it prints "(-31, 1)".
std::string entry_chunk(int32_t rx, int32_t rz, uint32_t entry) {
  return chunk_text(rx * 32 + static_cast<int32_t>(entry % 32), rz * 32 + static_cast<int32_t>(entry / 32));
}

// The cases are tried in order, and the last one is reached only when the file could be read, has
// no bad entries and is at least a header long.
void log_refused(const std::string& path, int32_t rx, int32_t rz, uint32_t status, const mc_anvil::LoadFault& f) {
  std::string what;
  if (status == mc_anvil::kUnreadable) {
    what = std::string("cannot be read (") + file_io::error_text(f.err) + ")";
  } else if (f.bad_entries != 0) {
    what = "is damaged (" + std::to_string(f.bad_entries) +
           (f.bad_entries == 1 ? " location entry points" : " location entries point") +
           " outside the file or into its header, the first for chunk " + entry_chunk(rx, rz, f.first_bad) + ")";
  } else if (f.size < mc_anvil::kHeaderBytes) {
    what = "is damaged (" + std::to_string(f.size) + " bytes, shorter than its 8192-byte header)";
  } else {
    what = "is damaged (cut short: " + std::to_string(f.size) + " bytes, not a whole number of 4096-byte sectors)";
  }
  dd_log::emit(dd_log::kWarn, "Region file " + path + " " + what + ": its chunks " + chunk_text(rx * 32, rz * 32) +
                                  " to " + chunk_text(rx * 32 + 31, rz * 32 + 31) + " are shown as air");
}

// The chunks of one kind of damage: up to kListed of them, then a count.
std::string damaged_chunks(const mc_anvil::Survey& s, uint8_t kind, uint32_t total, int32_t rx, int32_t rz) {
  std::string out;
  uint32_t listed = 0;
  for (uint32_t e = 0; e < 1024 && listed < kListed; ++e) {
    if (s.damage[e] != kind) continue;
    out += (listed++ ? ", " : "") + entry_chunk(rx, rz, e);
  }
  // total comes from the survey's own count, so the loop may stop after eight names: with 11
  // damaged chunks the text ends in " and 3 more".
  if (total > listed) out += " and " + std::to_string(total - listed) + " more";
  return out;
}

// One line for what the header survey of an opened file finds.
void log_survey(const std::string& path, const mc_anvil::RegionFile& file, int32_t rx, int32_t rz) {
  mc_anvil::Survey s;
  // A survey that fails is passed over in silence, and the file stays loaded either way because
  // load_region takes no result from here.
  if (mc_anvil::region_file_survey(file, s) != mc_anvil::kOk || (s.bad_records == 0 && s.shared == 0)) return;
  std::string line = "Region file " + path + " is damaged:";
  if (s.bad_records)
    line += " records longer than their sectors, shown as air: " +
            damaged_chunks(s, mc_anvil::kBadRecord, s.bad_records, rx, rz) + (s.shared ? ";" : "");
  if (s.shared) line += " chunks claiming the same sectors: " + damaged_chunks(s, mc_anvil::kShared, s.shared, rx, rz);
  dd_log::emit(dd_log::kWarn, line);
}

// Why chunk (cx, cz) could not be read; empty for a record longer than its
// sectors, which the header survey named already.
std::string read_cause(save_world::Result r, int32_t cx, int32_t cz) {
  const std::string mcc = "c." + std::to_string(cx) + "." + std::to_string(cz) + ".mcc";
  // The meaning of r.value depends on r.status: it is an errno for kExternalMissing and an
  // mc_anvil status in the other cases.
  const uint32_t status = static_cast<uint32_t>(r.value);
  switch (r.status) {
    case save_world::kNoRegionChunk:
      // An empty cause makes log_read_failure return before it sets its flag, so the file's single
      // line stays available for a chunk that fails for another reason.
      return status == mc_anvil::kCorrupt || status == mc_anvil::kNoChunk ? "" : mc_anvil::status_text(status);
    case save_world::kExternalMissing:
      return "its file " + mcc + " cannot be read: " + file_io::error_text(static_cast<int>(r.value));
    default: return "its file " + mcc + ": " + mc_anvil::status_text(status);
  }
}

// The first chunk of an opened file that cannot be read, once per version
// of the file.
void log_read_failure(SaveSource& src, RegionSlot& slot, int32_t cx, int32_t cz, const std::string& cause) {
  if (slot.read_failure_logged || cause.empty()) return;
  slot.read_failure_logged = 1;
  dd_log::emit(dd_log::kWarn, "Region file " + region_path(src, slot.rx, slot.rz) + ": chunk " + chunk_text(cx, cz) +
                                  " is shown as air (" + cause +
                                  "); later chunks of this file that cannot be read are not logged");
}

}  // namespace

int32_t light_top_layer(uint64_t mask) {
  int32_t top = -1;
  // The scan goes upward and the last hit wins, so 0b100110 gives 5.
  for (int32_t i = 0; i < 64; ++i)
    if (mask & (uint64_t{1} << i)) top = i;
  return top;
}

uint16_t biome_id_of(const SaveSource& src, std::string_view name) {
  const std::string_view want = drop_prefix(name);
  // The first match wins. The scan runs once per palette entry, so at most 64 times for one
  // section.
  for (int32_t i = 0; i < src.biome_count; ++i)
    if (src.biome_names[i] == want) return src.biome_ids[i];
  return src.plains_id;
}

namespace {

// The biome table of biome_id_of, from the source's registry; names stay in
// the registry's blob.
void take_biome_names(SaveSource& src) {
  // -1 stands for "not found yet", which keeps a plains id of 0 distinct from a missing one.
  int32_t plains = -1;
  const int32_t count = mc_registry::reg_biome_count(src.registry);
  src.biome_count = 0;
  // Registry entries past the table's 256 are not taken; biome_id_of then answers plains for their
  // names.
  for (int32_t i = 0; i < count && src.biome_count < SaveSource::kBiomeNames; ++i) {
    size_t len;
    const char* p = mc_registry::reg_biome_name(src.registry, i, len);
    const std::string_view have = drop_prefix(std::string_view(p ? p : "", p ? len : 0));
    const uint16_t id = static_cast<uint16_t>(mc_registry::reg_biome_id(src.registry, i));
    src.biome_names[src.biome_count] = have;
    src.biome_ids[src.biome_count++] = id;
    if (plains < 0 && have == "plains") plains = id;
  }
  src.plains_id = plains < 0 ? 0 : static_cast<uint16_t>(plains);
}

}  // namespace

bool read_level(std::string_view folder, LevelInfo& info) {
  // Defaults go in first, so failures leave them in place. A file that parses but has no "Data"
  // also keeps them, and still returns true.
  info = LevelInfo{};
  textbuf::Buf path, content;
  save_world::path_c(path, folder.data(), folder.size(), "level.dat", 9);
  bool ok = path.len > 0 &&
            save_world::read_nbt_file(reinterpret_cast<const char*>(path.data), content).status == save_world::kOk;
  mc_nbt::Doc doc{};
  if (ok) {
    // in borrows content's memory and is never freed itself; content stays allocated until the
    // document has been freed.
    bytes::Bytes in{};
    in.data = content.data;
    in.cap = in.len = content.len;
    ok = mc_nbt::doc_parse(doc, in, false, false).status == mc_nbt::kParseOk;
  }
  const uint32_t data = ok ? get(doc, mc_nbt::doc_root(doc), "Data") : 0;
  if (data) {
    info.spawn_x = save_chunk::int_field(doc, data, "SpawnX", 0);
    info.spawn_y = save_chunk::int_field(doc, data, "SpawnY", 64);
    info.spawn_z = save_chunk::int_field(doc, data, "SpawnZ", 0);
    info.has_time = int_entry(doc, data, "Time", info.time);
    info.has_day_time = int_entry(doc, data, "DayTime", info.day_time);
  }
  // Every path ends here, including those where nothing was read or parsed, so doc starts zeroed
  // and no branch returns early.
  mc_nbt::doc_free(doc);
  textbuf::buf_free(path);
  textbuf::buf_free(content);
  return ok;
}

bool read_spawn(std::string_view folder, sv_world::World& w) {
  LevelInfo info;
  if (!read_level(folder, info)) return false;
  w.spawn_x = info.spawn_x;
  w.spawn_y = info.spawn_y;
  w.spawn_z = info.spawn_z;
  return true;
}

// Everything that can fail happens before w is assigned. The assignment does not release a source
// already held in w, so that one has to go through world_free first.
bool save_source_open(const mc_version::Version& version, std::string_view folder, int32_t default_biome,
                      sv_world::World& w) {
  LevelInfo info;
  if (!read_level(folder, info)) return false;
  SaveSource* src = new (std::nothrow) SaveSource();
  if (src == nullptr) return false;
  if (!textbuf::buf_append(src->region_dir, folder.data(), folder.size()) ||
      !textbuf::buf_append_text(src->region_dir, "/region")) {
    // save_release also serves as the clean-up for a half-built source, including a region_dir
    // that was only partly appended.
    save_release(src);
    return false;
  }
  // The registry has to be filled before take_biome_names, which reads its names and keeps views
  // of them.
  version.ops.registry(src->registry);
  take_biome_names(*src);
  w = sv_world::World{};
  w.source = src;
  w.fill = save_fill;
  w.release = save_release;
  // These values have to agree with the section constants: -64 / 16 is kFirstSection and 384 / 16
  // is kColumnSections.
  w.min_y = -64;
  w.height = 384;
  w.spawn_x = info.spawn_x;
  w.spawn_y = info.spawn_y;
  w.spawn_z = info.spawn_z;
  w.default_biome = default_biome;
  w.flat = 0;
  return true;
}

RegionSlot* load_region(SaveSource& src, int32_t rx, int32_t rz) {
  const std::string path = region_path(src, rx, rz);
  // The stamp is taken before the open. If the file changes in between, a refusal is remembered
  // under the older stamp, so the next call sees a difference and tries again.
  const file_io::Stamp stamp = file_io::file_stamp(path);
  RegionSlot* held = nullptr;
  for (RegionSlot& s : src.slots)
    if (s.loaded && s.rx == rx && s.rz == rz) held = &s;
  if (held != nullptr && held->file.stamp == stamp) return held;
  RefusedRegion* known = find_refused(src, rx, rz);
  if (known != nullptr && known->stamp == stamp) return nullptr;
  // Dropped before the new attempt, so a success needs no clean-up and another refusal cannot
  // leave two entries for one region.
  if (known != nullptr) known->used = 0;
  src.region_loads++;
  mc_anvil::RegionFile file;
  mc_anvil::LoadFault fault;
  const uint32_t st = mc_anvil::region_open(path.c_str(), file, fault);
  if (st != mc_anvil::kOk) {
    // Nothing is remembered and the old slot stays as it is, so the next call finds the stamp
    // still different and opens the file again.
    if (passing_failure(st, fault)) return held;  // the version already open, if any
    if (held != nullptr) slot_empty(*held);
    remember_refused(src, rx, rz, stamp);
    if (fault.err != ENOENT) log_refused(path, rx, rz, st, fault);
    return nullptr;
  }
  RegionSlot* slot = held;
  // A changed file goes back into its own slot, which keeps a region from occupying two slots;
  // only a new region advances the round-robin cursor.
  if (slot == nullptr) {
    slot = &src.slots[src.next_victim];
    src.next_victim = (src.next_victim + 1) % kSlots;
  }
  // Has to come before the move and the new fields, because it closes the old file and resets the
  // slot's coordinates and flags.
  slot_empty(*slot);
  slot->file = std::move(file);
  slot->loaded = 1;
  slot->rx = rx;
  slot->rz = rz;
  log_survey(path, slot->file, rx, rz);
  // The pointer refers into src.slots, so a later load_region call may empty that slot or give it
  // to another region.
  return slot;
}

bool fill_chunk(SaveSource& src, sv_world::Column& column) {
  save_chunk::ChunkDoc& c = src.chunk;
  if (!save_chunk::chunk_open(c, src.chunk_bytes.data, src.chunk_bytes.len).ok) return false;
  // Returning true keeps an unfinished chunk out of the failure log; with no bit set in written,
  // save_fill makes it all air.
  if (!save_chunk::chunk_is_full(c)) return true;
  const uint32_t sections = save_chunk::sections_node(c);
  uint64_t seen = 0;
  if (mc_nbt::nbt_kind(c.doc, sections) == nbt::kList)
    for (uint32_t s = mc_nbt::nbt_first(c.doc, sections); s; s = mc_nbt::nbt_next(c.doc, s))
      copy_section(src, s, column, seen);
  column.light_on = save_chunk::chunk_light_on(c) ? 1 : 0;
  // Runs after the section loop because it needs the final sky_mask. With light off, the masks
  // stay as copy_light_layer set them.
  if (column.light_on) mark_empty_layers(column);
  const uint32_t list = save_chunk::chunk_block_entity_list(c);
  if (mc_nbt::nbt_kind(c.doc, list) == nbt::kList)
    for (uint32_t e = mc_nbt::nbt_first(c.doc, list); e; e = mc_nbt::nbt_next(c.doc, e))
      sv_be::be_add_from_nbt(column, c.doc, e);
  return true;
}

namespace {

// Reads and copies the stored chunk of (cx, cz), when there is one.
void fill_stored(SaveSource& src, int32_t cx, int32_t cz, sv_world::Column& column) {
  // Shift and mask round toward negative infinity, as regions need: cx = -5 gives rx = -1 and lx =
  // 27, and -32 + 27 is -5 again. Division would give region 0.
  const int32_t rx = cx >> 5, rz = cz >> 5, lx = cx & 31, lz = cz & 31;
  RegionSlot* slot = load_region(src, rx, rz);
  if (slot == nullptr) return;
  // Each header entry is four big-endian bytes, a sector offset and then a sector count in the low
  // byte. Local chunk (27, 3) is entry 27 + 96 = 123, at byte 492.
  const uint32_t entry = mc_anvil::ld32be(slot->file.header, static_cast<uint64_t>(lx + lz * 32) * 4);
  // A count of 0 means the chunk was never stored, which is normal, so it leaves before anything
  // could be logged as a read failure.
  if ((entry & 0xFF) == 0) return;
  src.chunk_bytes.len = 0;
  const save_world::Result read = save_world::world_read_file_chunk(
      reinterpret_cast<const char*>(src.region_dir.data), src.region_dir.len, rx, rz, slot->file, lx, lz,
      src.record, src.chunk_bytes);
  if (read.status != save_world::kOk) log_read_failure(src, *slot, cx, cz, read_cause(read, cx, cz));
  else if (!fill_chunk(src, column)) log_read_failure(src, *slot, cx, cz, "its NBT does not parse");
}

}  // namespace

// Expects a column of at least 24 sections prepared by world_fill: the masks, default biomes and
// block-entity records are not reset here.
bool save_fill(void* ctx, int32_t cx, int32_t cz, sv_world::Column& column) {
  SaveSource& src = *static_cast<SaveSource*>(ctx);
  // Must be cleared before fill_stored, which can return without touching it; bits left from the
  // previous column would keep that column's blocks in place. If only bits 0 to 2 end up set,
  // sections 3 to 23 are cleared.
  src.written = 0;
  fill_stored(src, cx, cz, column);
  // Only the sections no stored blocks were copied into are cleared to air.
  for (int32_t s = 0; s < kColumnSections; ++s)
    if (!((src.written >> s) & 1))
      std::memset(column.states + static_cast<uint64_t>(s) * sv_world::kStatesPerSection, 0,
                  sizeof(uint16_t) * sv_world::kStatesPerSection);
  return true;
}

void save_release(void* ctx) {
  SaveSource* src = static_cast<SaveSource*>(ctx);
  if (src == nullptr) return;
  // Region files are closed explicitly before the source that holds their slots is deleted.
  for (RegionSlot& s : src->slots) slot_empty(s);
  textbuf::buf_free(src->region_dir);
  textbuf::buf_free(src->record);
  textbuf::buf_free(src->chunk_bytes);
  textbuf::buf_free(src->text);
  save_chunk::chunk_close(src->chunk);
  delete src;
}

}  // namespace sv_save
