// Chunk patching: what is kept byte for byte, what is rebuilt, and how an
// edited section keeps the blocks the registry does not know; the fixture
// world's chunk patched and checked section by section through the
// reader's hashes.
#include "world/save_patch.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/mc_versions.h"
#include "tests/world/saved_fixture.h"
#include "tests/world/stored_chunk.h"
#include "world/save_digest.h"

namespace {

using stored_chunk::Chunk;
using stored_chunk::Section;
using Pos = std::tuple<int32_t, int32_t, int32_t>;
using EditMap = std::map<Pos, int32_t>;

// State ids depend on the version, so edits and patching both take them from protocol 763.
mc_registry::Registry registry() {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  mc_registry::Registry r{};
  v.ops.registry(r);
  return r;
}

int32_t state(const char* text) { return mc_registry::reg_state_by_text(registry(), text); }

// The env pointer is the EditMap that patch() passes in. Returning false means there is no edit at
// this position, and s is then left untouched.
bool hook(const void* env, int32_t x, int32_t y, int32_t z, int32_t& s) {
  const auto& m = *static_cast<const EditMap*>(env);
  auto it = m.find({x, y, z});
  if (it == m.end()) return false;
  s = it->second;
  return true;
}

// Bit n stands for section Y n - 8. The shift rounds down, so block y 20 is section 1 and bit 9, y
// 160 is section 10 and bit 18, and y -1 is section -1 and bit 7.
uint64_t mask_of(const EditMap& m) {
  uint64_t mask = 0;
  for (const auto& [p, s] : m) mask |= uint64_t{1} << ((std::get<1>(p) >> 4) + 8);
  return mask;
}

std::string text_of(const textbuf::Buf& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

// Holds an opened chunk for the length of a test and closes it on destruction. Nodes are plain
// numbers that mean something only together with their own document, and 0 means there is no such
// node, so a lookup can be compared with 0 to prove absence.
struct Doc {
  save_chunk::ChunkDoc c;
  bool ok = false;
  explicit Doc(const std::string& bytes) {
    ok = save_chunk::chunk_open(c, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).ok;
  }
  ~Doc() { save_chunk::chunk_close(c); }
  uint32_t root() const { return mc_nbt::doc_root(c.doc); }
  uint32_t get(uint32_t node, const char* name) const {
    return mc_nbt::nbt_get(c.doc, node, name, std::char_traits<char>::length(name));
  }
  // Keeps the order of the list, which the tests use to check how patched sections are arranged.
  std::vector<uint32_t> sections() const {
    std::vector<uint32_t> out;
    const uint32_t list = save_chunk::sections_node(c);
    for (uint32_t s = mc_nbt::nbt_first(c.doc, list); s; s = mc_nbt::nbt_next(c.doc, s)) out.push_back(s);
    return out;
  }
  // Returns the first match when several sections share a Y, or 0 when none has it.
  uint32_t section_y(int32_t y) const {
    for (uint32_t s : sections())
      if (save_chunk::chunk_section_y(c, s) == y) return s;
    return 0;
  }
  // Serialising the payload lets nodes of two different documents be compared byte for byte, since
  // their node numbers need not agree.
  std::string bytes_of(uint32_t node) const {
    bytes::Bytes b{};
    mc_nbt::write_payload(c.doc, node, b);
    std::string s(reinterpret_cast<const char*>(b.data), b.len);
    bytes::bytes_free(b);
    return s;
  }
  std::vector<std::string> root_names() const {
    std::vector<std::string> out;
    for (uint32_t e = mc_nbt::nbt_first(c.doc, root()); e; e = mc_nbt::nbt_next(c.doc, e)) {
      // The name comes with a separate length, so the string is built from both rather than from a
      // terminator.
      uint32_t len;
      const uint8_t* p = mc_nbt::nbt_name(c.doc, e, len);
      out.emplace_back(reinterpret_cast<const char*>(p), len);
    }
    return out;
  }
  // The 4096 block texts of a section, in index order.
  std::vector<std::string> blocks(uint32_t section) const {
    std::vector<uint16_t> idx(4096);
    EXPECT_EQ(save_chunk::section_blocks(c, section, idx.data()).status, 0u);
    // Each palette entry is turned into text once, and the 4096 indices are then mapped through
    // that table.
    std::vector<std::string> texts(save_chunk::section_block_palette_size(c, section));
    textbuf::Buf t;
    for (uint32_t i = 0; i < texts.size(); ++i) {
      save_chunk::section_block_text(c, section, i, t);
      texts[i] = text_of(t);
    }
    textbuf::buf_free(t);
    std::vector<std::string> out(4096);
    // at() throws on an index past the palette instead of reading beyond the table.
    for (int k = 0; k < 4096; ++k) out[k] = texts.at(idx[k]);
    return out;
  }
};

struct Patched {
  uint32_t status;
  std::string bytes;
};

// Runs one patch on freshly opened input and returns the status with the appended bytes. The
// output starts with "pre", which is stripped again, so a refusal that leaves the output alone
// shows up as empty bytes. Edit positions are world coordinates, and cx and cz must name the chunk
// that contains them.
Patched patch(const std::string& stored, const EditMap& edits, int32_t cx = 0, int32_t cz = 0) {
  Doc d(stored);
  EXPECT_TRUE(d.ok);
  bytes::Bytes out{};
  bytes::put_raw(out, "pre", 3);
  const mc_registry::Registry reg = registry();
  // The mask and the hook come from the same map, so each section that holds an edit is also
  // marked as edited.
  uint32_t st = save_patch::patch_chunk(d.c, reg, cx, cz, mask_of(edits), {hook, &edits}, out);
  EXPECT_TRUE(bytes::bytes_ok(out));
  std::string s(reinterpret_cast<const char*>(out.data) + 3, out.len - 3);
  bytes::bytes_free(out);
  return {st, s};
}

// The fixed seed keeps the data repeatable. Overwriting the first n values guarantees that each
// palette entry is used, and it needs n to be at most 4096.
std::vector<uint32_t> random_indices(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(4096);
  for (auto& x : v) x = rng() % n;
  for (uint32_t i = 0; i < n; ++i) v[i] = i;  // every entry used
  return v;
}

// Half a byte for each of 4096 blocks makes 2048 bytes; every block gets level 2, so lost light is
// distinguishable from light that was never there.
const std::string kLit(2048, '\x22');

}  // namespace

// Root entries: copied in order, "Heightmaps" gone, "isLightOn" 0 at the
// end after "sections"; an unedited section is kept byte for byte with its
// light, an edited one loses its light but keeps its biomes.
TEST(SavePatch, RootEntriesAndUneditedSections) {
  Chunk c;
  c.light_on = 1;
  c.heightmaps = true;
  c.extra = "kept";
  // The sections are stored with Y 1 before Y -1, so the ascending order checked below has to come
  // from the patch. The edit at y 20 touches only section 1.
  c.sections = {{.y = 1, .palette = {"minecraft:stone"}, .biomes = {"minecraft:desert"}, .sky = kLit},
                {.y = -1, .palette = {"minecraft:dirt"}, .biomes = {"minecraft:forest"}, .sky = kLit, .block = kLit}};
  const std::string stored = stored_chunk::build(c);
  Patched p = patch(stored, {{{3, 20, 4}, state("gold_block")}});
  ASSERT_EQ(p.status, 0u);
  Doc in(stored), out(p.bytes);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.root_names(),
            (std::vector<std::string>{"DataVersion", "xPos", "zPos", "Status", "Extra", "sections", "isLightOn"}));
  EXPECT_EQ(mc_nbt::nbt_i64(out.c.doc, out.get(out.root(), "isLightOn")), 0);
  ASSERT_EQ(out.sections().size(), 2u);
  EXPECT_EQ(save_chunk::chunk_section_y(out.c, out.sections()[0]), -1);  // ascending Y
  // The payload includes both light arrays and the biomes, so equality covers them too.
  EXPECT_EQ(out.bytes_of(out.section_y(-1)), in.bytes_of(in.section_y(-1)));
  const uint32_t edited = out.section_y(1);
  EXPECT_EQ(out.get(edited, "SkyLight"), 0u);
  EXPECT_EQ(out.bytes_of(out.get(edited, "biomes")), in.bytes_of(in.get(in.section_y(1), "biomes")));
  auto blocks = out.blocks(edited);
  // Blocks are indexed y, then z, then x: y 20 is local 4, so (3, 20, 4) lands at (4 * 16 + 4) *
  // 16 + 3 = 1091.
  EXPECT_EQ(blocks[(4 * 16 + 4) * 16 + 3], "minecraft:gold_block");
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), "minecraft:stone"), 4095);
}

// The edited section is rebuilt from its own palette: unknown blocks and
// properties the registry cannot express stay as stored, an edit to a state
// the palette already holds reuses that entry.
TEST(SavePatch, EditedSectionKeepsUnknownEntries) {
  // The second entry is a block unknown to the registry, and the third is a known block with an
  // extra property. Rebuilding either through a state id would lose what was stored.
  const std::vector<std::string> palette = {"minecraft:stone", "examplemod:widget[color=blue]",
                                            "minecraft:oak_log[axis=x,custom=1]", "minecraft:dirt"};
  auto idx = random_indices(4, 5);
  Chunk c;
  c.sections = {{.y = 0, .palette = palette, .data = stored_chunk::pack(idx, 4, false)}};
  const std::string stored = stored_chunk::build(c);
  // Chunk (2, -1): world x 32.., z -16..
  EditMap edits = {{{33, 2, -16}, state("minecraft:dirt")},
                   {{34, 2, -16}, state("minecraft:glass")},
                   {{35, 2, -16}, state("oak_log[axis=x]")}};
  // Chunk (2, -1) starts at x 32 and z -16, so the edits have local x 1 to 3, z 0 and y 2, which
  // gives indices 513 to 515.
  Patched p = patch(stored, edits, 2, -1);
  ASSERT_EQ(p.status, 0u);
  Doc out(p.bytes);
  const uint32_t sec = out.section_y(0);
  auto blocks = out.blocks(sec);
  std::map<int, std::string> want = {{2 * 256 + 1, "minecraft:dirt"},
                                     {2 * 256 + 2, "minecraft:glass"},
                                     {2 * 256 + 3, "minecraft:oak_log[axis=x]"}};
  for (int k = 0; k < 4096; ++k) {
    // Positions without an edit must still show the text their original index pointed to, even if
    // the rebuilt palette numbers its entries differently.
    const std::string expect = want.count(k) ? want[k] : palette[idx[k]];
    ASSERT_EQ(blocks[k], expect) << k;
  }
  // Stored four + glass + the plain oak log; dirt reused the stored entry.
  EXPECT_EQ(save_chunk::section_block_palette_size(out.c, sec), 6u);
}

TEST(SavePatch, PaletteSizesAndNewSections) {
  Chunk c;
  // Eight stored sections, -4 to 3, plus the added section 10 make the nine expected below.
  for (int32_t y = -4; y <= 3; ++y) c.sections.push_back({.y = y, .palette = {"minecraft:air"}});
  EditMap edits;
  // 16 distinct states in section 2 with air: 17 entries.
  const char* sixteen[] = {"stone", "dirt", "sand", "gravel", "glass", "bricks", "cobblestone", "oak_planks",
                           "gold_block", "iron_block", "diamond_block", "emerald_block", "coal_block",
                           "netherrack", "obsidian", "bookshelf"};
  for (int i = 0; i < 16; ++i) edits[{i, 32, 0}] = state(sixteen[i]);
  edits[{0, 0, 0}] = state("stone");          // section 0: 2 entries
  edits[{5, 160, 5}] = state("glass");        // section 10: not stored
  // This edit shares section 0 with the stone edit. It must fall back to air, which the palette
  // already holds, so the section stays at two entries.
  edits[{1, 1, 1}] = 60000;                   // a state the registry cannot name
  Patched p = patch(stored_chunk::build(c), edits);
  ASSERT_EQ(p.status, 0u);
  Doc out(p.bytes);
  EXPECT_EQ(out.sections().size(), 9u);
  auto longs = [&](int32_t y) {
    return mc_nbt::nbt_count(out.c.doc, save_chunk::block_data(out.c, out.section_y(y)));
  };
  auto entries = [&](int32_t y) { return save_chunk::section_block_palette_size(out.c, out.section_y(y)); };
  EXPECT_EQ(entries(2), 17u);
  // Seventeen entries need 5 bits each. A long holds 12 whole indices, with none split across
  // longs, so 4096 / 12 rounds up to 342.
  EXPECT_EQ(longs(2), 342u);
  EXPECT_EQ(entries(0), 2u);
  // Two entries would fit in 1 bit, but blocks use at least 4 bits: 16 indices per long, 4096 / 16
  // = 256.
  EXPECT_EQ(longs(0), 256u);
  EXPECT_EQ(entries(1), 1u);  // unedited
  EXPECT_EQ(out.blocks(out.section_y(0))[1 * 256 + 1 * 16 + 1], "minecraft:air");
  const uint32_t added = out.section_y(10);
  ASSERT_NE(added, 0u);
  // Block y 160 is local 0 in section 10, so (5, 160, 5) is index 5 * 16 + 5 = 85.
  EXPECT_EQ(out.blocks(added)[5 * 16 + 5], "minecraft:glass");
  textbuf::Buf t;
  // A section that was not stored has no biomes to keep, so it gets plains.
  save_chunk::entry_text(out.c, save_chunk::biome_palette(out.c, added), 0, t);
  EXPECT_EQ(text_of(t), "minecraft:plains");
  textbuf::buf_free(t);
  EXPECT_EQ(out.get(added, "biomes") != 0, true);
}

TEST(SavePatch, OneStatePaletteHasNoData) {
  Chunk c;
  c.sections = {{.y = 0, .palette = {"minecraft:stone"}}};
  // Stone written over stone still marks the section as edited, so it is rebuilt, yet it ends with
  // one palette entry. With a single entry there is nothing to index, and the data node must be
  // absent.
  Patched p = patch(stored_chunk::build(c), {{{1, 1, 1}, state("stone")}});
  Doc out(p.bytes);
  const uint32_t sec = out.section_y(0);
  EXPECT_EQ(save_chunk::section_block_palette_size(out.c, sec), 1u);
  EXPECT_EQ(save_chunk::block_data(out.c, sec), 0u);
}

// Block entities at edited positions go; sections outside -8..27 stay.
TEST(SavePatch, BlockEntitiesAndFarSections) {
  Chunk c;
  c.sections = {{.y = 30, .palette = {"minecraft:stone"}, .sky = kLit},
                {.y = 0, .palette = {"minecraft:stone"}},
                {.y = 0, .palette = {"minecraft:dirt"}},  // a second Y 0: dropped
                {.y = -9, .palette = {"minecraft:dirt"}}};
  c.block_entities = {{1, 2, 3}};
  const std::string stored = stored_chunk::build(c);
  // The edit hits the block entity's exact position, which empties the list; an empty list is then
  // written with element kind 0.
  Patched p = patch(stored, {{{1, 2, 3}, 0}});
  ASSERT_EQ(p.status, 0u);
  Doc in(stored), out(p.bytes);
  const uint32_t list = out.get(out.root(), "block_entities");
  EXPECT_EQ(mc_nbt::nbt_count(out.c.doc, list), 0u);
  EXPECT_EQ(mc_nbt::nbt_elem_kind(out.c.doc, list), 0);
  // Four sections go in and three come out, as the second Y 0 is dropped. Section 0 comes first,
  // and the far sections follow in their stored order, 30 before -9, instead of being sorted.
  ASSERT_EQ(out.sections().size(), 3u);
  EXPECT_EQ(save_chunk::chunk_section_y(out.c, out.sections()[1]), 30);
  EXPECT_EQ(save_chunk::chunk_section_y(out.c, out.sections()[2]), -9);
  EXPECT_EQ(out.bytes_of(out.section_y(30)), in.bytes_of(in.section_y(30)));
  EXPECT_EQ(out.bytes_of(out.section_y(-9)), in.bytes_of(in.section_y(-9)));

  // This edit is in the same section as the block entity but at another position, so the list must
  // come through byte for byte.
  Patched kept = patch(stored, {{{9, 9, 9}, 0}});
  Doc out2(kept.bytes);
  EXPECT_EQ(out2.bytes_of(out2.get(out2.root(), "block_entities")), in.bytes_of(in.get(in.root(), "block_entities")));
}

// Refusals leave the output as it was: the old layout, and an edited
// section whose stored data cannot be decoded (never written as air). An
// unedited undecodable section is simply copied.
TEST(SavePatch, Refusals) {
  // Index 3 fits in 4 bits but points past a palette of two entries, so the data has a valid
  // length and still cannot be decoded.
  std::vector<uint32_t> over(4096, 0);
  over[9] = 3;
  const auto bad = stored_chunk::pack(over, 4, false);
  // Status 1 is the old layout and 2 an edited section that cannot be decoded. Ten longs fail
  // because 4096 indices at 4 bits need 256. The last row returns 0, as its bad section is Y 5
  // while the edit below falls in section 0.
  struct Case {
    const char* what;
    Chunk chunk;
    uint32_t status;
  } cases[] = {
      {"legacy", Chunk{.legacy = true, .status = "full", .sections = {{.y = 0, .palette = {"stone"}}}}, 1},
      {"index past the palette", Chunk{.sections = {{.y = 0, .palette = {"air", "stone"}, .data = bad}}}, 2},
      {"wrong long count",
       Chunk{.sections = {{.y = 0, .palette = {"air", "stone"}, .data = std::vector<uint64_t>(10, 0)}}}, 2},
      {"palette of strings", Chunk{}, 2},
      {"unedited bad section", Chunk{.sections = {{.y = 5, .palette = {"air", "stone"}, .data = bad}}}, 0},
  };
  for (Case& k : cases) {
    std::string stored = stored_chunk::build(k.chunk);
    // This row's empty Chunk is only a placeholder: the document is written by hand so that the
    // palette holds strings where compounds are expected.
    if (std::string(k.what) == "palette of strings") {
      bytes::Bytes b{};
      nbt::nbt_c_root_begin(b, "");
      nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 1);
      nbt::nbt_c_byte(b, "Y", 0);
      nbt::nbt_c_compound_begin(b, "block_states");
      nbt::nbt_c_list_open(b, "palette", nbt::kString, 1);
      nbt::nbt_raw_string(b, "stone", 5);
      // The three ends close block_states, the section and the root; lists have no end tag of
      // their own.
      nbt::nbt_end(b);
      nbt::nbt_end(b);
      nbt::nbt_end(b);
      stored.assign(reinterpret_cast<const char*>(b.data), b.len);
      bytes::bytes_free(b);
    }
    Patched p = patch(stored, {{{0, 1, 0}, state("glass")}});
    EXPECT_EQ(p.status, k.status) << k.what;
    if (k.status != 0) {
      // Empty here means that nothing was appended after the "pre" prefix.
      EXPECT_TRUE(p.bytes.empty()) << k.what;
    }
  }
}

// The fixture world's richest chunk (written by prismarine-nbt) patched
// with edits in two stored sections and one it lacks, then compared section
// by section: every block keeps its entry's hash except where it was
// edited, every rebuilt section packs canonically, unedited sections keep
// their block, biome and light content, edited ones keep their biomes and
// lose their light, and the heightmap is gone.
TEST(SavePatch, FixtureChunkSectionBySection) {
  const std::string stored = saved_fixture::read_chunk(0, 0);
  ASSERT_FALSE(stored.empty());
  // One table supplies both the edits and the expected texts, so the two cannot drift apart. Its
  // four edits fall in sections 0, 1 and 10, which set mask bits 8, 9 and 18.
  const std::map<Pos, std::string> texts = {{{1, 2, 3}, "minecraft:glass"},     // section 0, a stored entry
                                            {{4, 5, 6}, "minecraft:gold_block"},  // section 0, a new entry
                                            {{2, 20, 3}, "minecraft:air"},        // section 1, the chest's block
                                            {{5, 165, 5}, "minecraft:glass"}};    // section 10, not stored
  EditMap edits;
  for (const auto& [p, text] : texts) edits[p] = state(text.c_str());
  const uint64_t mask = mask_of(edits);
  Patched p = patch(stored, edits);
  ASSERT_EQ(p.status, 0u);
  Doc in(stored), out(p.bytes);
  ASSERT_TRUE(out.ok);
  // The input must have a heightmap first, or its absence from the output would prove nothing.
  EXPECT_NE(save_chunk::chunk_heightmap_hash(in.c, "MOTION_BLOCKING"), 0u);
  EXPECT_EQ(save_chunk::chunk_heightmap_hash(out.c, "MOTION_BLOCKING"), 0u);
  ASSERT_EQ(save_chunk::chunk_section_count(out.c), save_chunk::chunk_section_count(in.c) + 1);

  // An entry's hash equals FNV-1a over its text, so expected names can be compared directly with
  // the hashes the reader returns.
  auto fnv = [](const std::string& s) {
    return save_digest::fnv64(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  textbuf::Buf t;
  // These buffers are reused for every section, 4096 blocks and 64 biome cells each. When the
  // input lacks a section, ii and ib still hold older values and must not be read.
  std::vector<uint16_t> ii(4096), oi(4096), ib(64), ob(64);
  int edited_seen = 0;
  for (uint32_t i = 0; i < save_chunk::chunk_section_count(out.c); ++i) {
    const uint32_t so = save_chunk::chunk_section(out.c, i);
    const int32_t y = save_chunk::chunk_section_y(out.c, so);
    // si is 0 for the section that the patch added.
    const uint32_t si = in.section_y(y);
    const bool edited = (mask >> (y + 8)) & 1;
    edited_seen += edited;
    ASSERT_TRUE(save_chunk::section_blocks(out.c, so, oi.data()).ok) << y;
    // Packing the decoded indices again must reproduce the stored data.
    EXPECT_TRUE(save_chunk::section_blocks_repack_equal(out.c, so, oi.data())) << y;
    if (si) {
      ASSERT_TRUE(save_chunk::section_blocks(in.c, si, ii.data()).ok) << y;
    }
    // The index unpacks to x in the low 4 bits, then z, then y: 1380 gives x 4, z 6, y 5, the gold
    // block edit. Local x and z equal world x and z only because this is chunk (0, 0).
    for (uint32_t k = 0; k < 4096; ++k) {
      const auto e = texts.find({static_cast<int32_t>(k & 15), y * 16 + static_cast<int32_t>(k >> 8),
                                 static_cast<int32_t>((k >> 4) & 15)});
      // An edit wins over the stored entry, and air fills whatever the input did not have.
      const uint64_t want = e != texts.end() ? fnv(e->second)
                            : si          ? save_chunk::section_block_entry_hash(in.c, si, ii[k], t)
                                          : fnv("minecraft:air");
      ASSERT_EQ(save_chunk::section_block_entry_hash(out.c, so, oi[k], t), want) << "section " << y << " block " << k;
    }
    // Only an edit may create a section. The rest of the loop compares against the input section,
    // so an added one stops here.
    if (!si) {
      EXPECT_TRUE(edited);
      save_chunk::section_biome_text(out.c, so, 0, t);
      EXPECT_EQ(text_of(t), "minecraft:plains");
      continue;
    }
    const uint64_t blocks_in = save_chunk::section_block_hash(ii.data(), in.c, si, t);
    // The hashes must match exactly when the section is unedited; an edited section with an
    // unchanged hash fails as well.
    EXPECT_EQ(save_chunk::section_block_hash(oi.data(), out.c, so, t) == blocks_in, !edited) << y;
    // Input sections without a biome palette have nothing to compare.
    if (save_chunk::section_biome_palette_size(in.c, si) > 0) {
      ASSERT_TRUE(save_chunk::section_biomes(in.c, si, ib.data()).ok);
      ASSERT_TRUE(save_chunk::section_biomes(out.c, so, ob.data()).ok) << y;
      const uint64_t biomes_in = save_chunk::section_biome_hash(ib.data(), in.c, si, t);
      EXPECT_EQ(save_chunk::section_biome_hash(ob.data(), out.c, so, t), biomes_in) << y;
    }
    if (edited) {
      // Without light in the input, the zero expected below would also hold for a patch that
      // removed nothing.
      EXPECT_NE(save_chunk::section_light_sum(in.c, si, "SkyLight"), 0u) << y;  // lit before the patch
    }
    for (const char* light : {"SkyLight", "BlockLight"}) {
      const uint64_t before = save_chunk::section_light_sum(in.c, si, light);
      EXPECT_EQ(save_chunk::section_light_sum(out.c, so, light), edited ? 0 : before) << y << light;
    }
  }
  // Confirms that the loop really met sections 0, 1 and 10, since a missing edited section would
  // otherwise go unchecked.
  EXPECT_EQ(edited_seen, 3);
  textbuf::buf_free(t);
}
