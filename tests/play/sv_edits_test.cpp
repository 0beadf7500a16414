// The block-edit record: keys, growth, column writes, dirty listing, and a
// randomized comparison with std::unordered_map.
#include "play/sv_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <vector>

namespace {

struct Fixture {
  sv_edits::Edits e;
  Fixture() { EXPECT_TRUE(sv_edits::edits_new(e)); }
  ~Fixture() { sv_edits::edits_free(e); }
};

}  // namespace

TEST(Edits, KeysRoundTrip) {
  EXPECT_EQ(sv_edits::pos_key(0, 0, 0), 0x801u);
  struct P {
    int32_t x, y, z;
  } cases[] = {{-1, -64, -1}, {0, -2048, 0}, {33554431, 2047, -33554432}, {17, 319, -300}};
  for (auto p : cases) {
    uint64_t k = sv_edits::pos_key(p.x, p.y, p.z);
    EXPECT_EQ(sv_edits::key_x(k), p.x);
    EXPECT_EQ(sv_edits::key_y(k), p.y);
    EXPECT_EQ(sv_edits::key_z(k), p.z);
  }
  EXPECT_EQ(sv_edits::chunk_key(0, 0), 0x4000000040000000u);
  EXPECT_EQ(sv_edits::chunk_key(-1, -1), 0x3FFFFFFF3FFFFFFFu);
  uint64_t k = sv_edits::chunk_key(1875000, -1875000);
  EXPECT_EQ(sv_edits::chunk_key_x(k), 1875000);
  EXPECT_EQ(sv_edits::chunk_key_z(k), -1875000);
}

TEST(Edits, FreshRecordAndOverwrite) {
  Fixture f;
  int32_t st = -7;
  EXPECT_FALSE(sv_edits::edits_get(f.e, 5, 70, -3, st));
  EXPECT_EQ(st, -7);
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), 0u);
  EXPECT_EQ(sv_edits::edits_dirty_at(f.e, 0), 0u);
  ASSERT_TRUE(sv_edits::edits_set(f.e, 5, 70, -3, 1));
  ASSERT_TRUE(sv_edits::edits_set(f.e, 5, 70, -3, 9));
  EXPECT_EQ(f.e.count, 1u);
  ASSERT_TRUE(sv_edits::edits_get(f.e, 5, 70, -3, st));
  EXPECT_EQ(st, 9);
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), 1u);
  EXPECT_EQ(sv_edits::edits_dirty_at(f.e, 0), sv_edits::chunk_key(0, -1));
  sv_edits::edits_clear_dirty(f.e);
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), 0u);
  EXPECT_TRUE(sv_edits::edits_get(f.e, 5, 70, -3, st));
}

TEST(Edits, GrowsAtThe193rdPositionAndMatchesAMap) {
  Fixture f;
  std::mt19937 rng(42);
  std::unordered_map<uint64_t, int32_t> model;
  auto key = [](int x, int y, int z) { return sv_edits::pos_key(x, y, z); };
  for (int i = 0; i < 192; ++i) ASSERT_TRUE(sv_edits::edits_set(f.e, i, 0, -i, i));
  EXPECT_EQ(f.e.capacity, 256u);
  ASSERT_TRUE(sv_edits::edits_set(f.e, 192, 0, -192, 192));
  EXPECT_EQ(f.e.capacity, 512u);
  for (int i = 0; i <= 192; ++i) model[key(i, 0, -i)] = i;
  std::vector<std::tuple<int, int, int>> seen;
  for (int i = 0; i < 20000; ++i) {
    int x = static_cast<int>(rng() % 400) - 200, y = static_cast<int>(rng() % 384) - 64,
        z = static_cast<int>(rng() % 400) - 200, s = static_cast<int>(rng() % 24135);
    ASSERT_TRUE(sv_edits::edits_set(f.e, x, y, z, s));
    model[key(x, y, z)] = s;
    seen.emplace_back(x, y, z);
  }
  EXPECT_EQ(f.e.count, model.size());
  EXPECT_LE(f.e.count * 4, f.e.capacity * 3);
  for (auto [x, y, z] : seen) {
    int32_t st;
    ASSERT_TRUE(sv_edits::edits_get(f.e, x, y, z, st));
    EXPECT_EQ(st, model[key(x, y, z)]);
  }
  for (int i = 0; i < 1000; ++i) {
    int32_t st;
    int x = 1000 + i;
    EXPECT_FALSE(sv_edits::edits_get(f.e, x, 0, 0, st));
  }
  // Every edited column is listed exactly once, and growth kept the flags.
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), f.e.chunk_count);
}

TEST(Edits, ColumnWritesAndSectionMasks) {
  Fixture f;
  std::vector<uint16_t> states(24 * 4096, 0xAAAA);
  sv_edits::edits_apply_column(f.e, 1, 2, -64, 384, states.data());  // no edits: untouched
  EXPECT_EQ(states[17], 0xAAAA);
  ASSERT_TRUE(sv_edits::edits_set(f.e, 17, -64, 33, 5));
  ASSERT_TRUE(sv_edits::edits_set(f.e, 17, 400, 33, 6));   // above the world: skipped
  ASSERT_TRUE(sv_edits::edits_set(f.e, -1, 0, 33, 7));     // another column
  sv_edits::edits_apply_column(f.e, 1, 2, -64, 384, states.data());
  EXPECT_EQ(states[17], 5);
  size_t changed = 0;
  for (uint16_t v : states) changed += v != 0xAAAA;
  EXPECT_EQ(changed, 1u);
  Fixture g;
  ASSERT_TRUE(sv_edits::edits_set(g.e, 3, -64, 3, 1));
  ASSERT_TRUE(sv_edits::edits_set(g.e, 3, 0, 3, 1));
  EXPECT_EQ(sv_edits::edits_section_mask(g.e, 0, 0, -8), 0x110u);
  EXPECT_TRUE(sv_edits::edits_has_in_section(g.e, 0, 0, -4));
  EXPECT_FALSE(sv_edits::edits_has_in_section(g.e, 0, 0, 1));
}

// Column walks after both tables grew many times: dense columns edited
// over and over (overwrites), sparse ones across a wide area on both sides
// of 0 in x and z, edits above and below the height. Every column's write,
// section mask and section tests against a map built beside the record.
TEST(Edits, ColumnWalksMatchAMapAfterGrowth) {
  Fixture f;
  std::mt19937 rng(11);
  std::unordered_map<uint64_t, int32_t> model;  // position key -> state
  std::set<std::pair<int32_t, int32_t>> columns{{5, 5}, {-6, 7}, {100, -100}};  // and three never edited
  auto put = [&](int32_t x, int32_t y, int32_t z) {
    const int32_t st = static_cast<int32_t>(rng() % 24135);
    ASSERT_TRUE(sv_edits::edits_set(f.e, x, y, z, st));
    model[sv_edits::pos_key(x, y, z)] = st;
    columns.insert({x >> 4, z >> 4});
  };
  for (int i = 0; i < 30000; ++i) {
    const bool dense = i % 2 == 0;
    const int32_t span = dense ? 80 : 8192;
    const int32_t x = static_cast<int32_t>(rng() % span) - span / 2, z = static_cast<int32_t>(rng() % span) - span / 2;
    const int32_t y = i % 97 == 0 ? 400 : i % 89 == 0 ? -100 : static_cast<int32_t>(rng() % (dense ? 24 : 384)) - 64;
    put(x, y, z);
  }
  ASSERT_GT(f.e.chunk_capacity, sv_edits::kInitialCapacity * 8);
  std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> by_column;
  for (const auto& [k, st] : model) by_column[{sv_edits::key_x(k) >> 4, sv_edits::key_z(k) >> 4}].push_back(k);
  // Both columns start as 0xAAAA and, once compared equal, only the
  // positions the model set differ from it: putting those back is enough
  // (a whole-column fill per column made the test take minutes under the
  // sanitizers on a busy machine).
  std::vector<uint16_t> got(24 * 4096, 0xAAAA), want(24 * 4096, 0xAAAA);
  std::vector<size_t> set_positions;
  for (auto [cx, cz] : columns) {
    SCOPED_TRACE("column " + std::to_string(cx) + ", " + std::to_string(cz));
    uint64_t mask = 0;
    set_positions.clear();
    for (uint64_t k : by_column[{cx, cz}]) {
      const int32_t x = sv_edits::key_x(k), y = sv_edits::key_y(k), z = sv_edits::key_z(k), st = model[k];
      mask |= 1ull << ((y >> 4) + 8);
      if (y < -64 || y >= 320) continue;
      const size_t at = static_cast<size_t>(((y + 64) * 16 + (z & 15)) * 16 + (x & 15));
      want[at] = static_cast<uint16_t>(st);
      set_positions.push_back(at);
    }
    sv_edits::edits_apply_column(f.e, cx, cz, -64, 384, got.data());
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(uint16_t)), 0);
    for (size_t at : set_positions) got[at] = want[at] = 0xAAAA;
    EXPECT_EQ(sv_edits::edits_section_mask(f.e, cx, cz, -8), mask);
    for (int32_t sy = -8; sy < 26; ++sy) {
      EXPECT_EQ(sv_edits::edits_has_in_section(f.e, cx, cz, sy), ((mask >> (sy + 8)) & 1) != 0) << sy;
    }
  }
}

// A copy answers as the record did when it was taken, column walks
// included, while the original goes on growing; both are freed apart.
TEST(Edits, CopyStaysAsTakenWhileTheOriginalGrows) {
  Fixture f;
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(sv_edits::edits_set(f.e, i, i % 40, -i, i + 1));
  sv_edits::Edits copy;
  ASSERT_TRUE(sv_edits::edits_copy(f.e, copy));
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(sv_edits::edits_set(f.e, i, i % 40, -i, 7));  // both tables grow
  ASSERT_GT(f.e.chunk_capacity, copy.chunk_capacity);
  std::vector<uint16_t> states(24 * 4096, 0);
  for (int i = 0; i < 150; ++i) {
    int32_t st = 0;
    ASSERT_TRUE(sv_edits::edits_get(copy, i, i % 40, -i, st));
    EXPECT_EQ(st, i + 1);
  }
  int32_t st = 0;
  EXPECT_FALSE(sv_edits::edits_get(copy, 150, 30, -150, st));
  sv_edits::edits_apply_column(copy, 1, -2, -64, 384, states.data());  // x 16..31, z -31..-16
  EXPECT_EQ(states[((20 + 64) * 16 + (-20 & 15)) * 16 + (20 & 15)], 21);
  // Column (9, -10): y 25..29 in the copy; the original has y 30..39 too.
  EXPECT_EQ(sv_edits::edits_section_mask(copy, 9, -10, -8), 1ull << 9);
  EXPECT_EQ(sv_edits::edits_section_mask(f.e, 9, -10, -8), 3ull << 9);
  sv_edits::DirtySnapshot snap;
  ASSERT_TRUE(sv_edits::edits_dirty_snapshot(copy, -8, snap));
  EXPECT_EQ(snap.count, sv_edits::edits_dirty_count(copy));
  sv_edits::dirty_snapshot_free(snap);
  sv_edits::edits_free(copy);
  ASSERT_TRUE(sv_edits::edits_get(f.e, 20, 20, -20, st));
  EXPECT_EQ(st, 7);
}

// The snapshot of unsaved chunks, at a scale where the table grows many
// times: exactly the unsaved chunks, in slot order, each with the mask of
// its edited sections; against a map built beside the record.
TEST(Edits, DirtySnapshotAtScale) {
  Fixture f;
  std::mt19937 rng(7);
  std::unordered_map<uint64_t, uint64_t> masks;  // chunk key -> edited sections
  for (int i = 0; i < 70000; ++i) {
    const int32_t x = static_cast<int32_t>(rng() % 8192) - 4096, z = static_cast<int32_t>(rng() % 8192) - 4096;
    const int32_t y = static_cast<int32_t>(rng() % 384) - 64;
    ASSERT_TRUE(sv_edits::edits_set(f.e, x, y, z, 1));
    masks[sv_edits::chunk_key(x >> 4, z >> 4)] |= 1ull << ((y >> 4) + 8);
  }
  // Every third chunk saved: left out of the snapshot.
  std::unordered_map<uint64_t, uint64_t> unsaved;
  uint64_t i = 0;
  for (const auto& [key, mask] : masks) {
    if (i++ % 3 == 0) sv_edits::edits_clear_dirty_chunk(f.e, key);
    else unsaved[key] = mask;
  }
  sv_edits::DirtySnapshot snap;
  ASSERT_TRUE(sv_edits::edits_dirty_snapshot(f.e, -8, snap));
  ASSERT_EQ(snap.count, unsaved.size());
  EXPECT_EQ(snap.count, sv_edits::edits_dirty_count(f.e));
  uint64_t last_slot = 0;
  for (uint64_t k = 0; k < snap.count; ++k) {
    ASSERT_EQ(unsaved.count(snap.keys[k]), 1u) << k;
    EXPECT_EQ(snap.masks[k], unsaved[snap.keys[k]]) << k;
    const uint64_t slot = sv_edits::slot_of(f.e.chunk_keys, f.e.chunk_capacity, snap.keys[k]);
    if (k > 0) {
      EXPECT_GT(slot, last_slot) << k;
    }
    last_slot = slot;
  }
  EXPECT_EQ(snap.keys[0], sv_edits::edits_dirty_at(f.e, 0));
  EXPECT_EQ(snap.keys[snap.count - 1], sv_edits::edits_dirty_at(f.e, snap.count - 1));
  const uint64_t key = snap.keys[snap.count / 2];
  EXPECT_EQ(snap.masks[snap.count / 2],
            sv_edits::edits_section_mask(f.e, sv_edits::chunk_key_x(key), sv_edits::chunk_key_z(key), -8));
  sv_edits::dirty_snapshot_free(snap);
  EXPECT_EQ(snap.keys, nullptr);
  sv_edits::edits_clear_dirty(f.e);
  ASSERT_TRUE(sv_edits::edits_dirty_snapshot(f.e, -8, snap));
  EXPECT_EQ(snap.count, 0u);
  sv_edits::dirty_snapshot_free(snap);
}

// A chunk found never storable: its flag is cleared and it is reported the
// first time only; a later edit makes it unsaved again (and changes its
// stamp) without making it new again.
TEST(Edits, UnstorableChunksAreNewOnce) {
  Fixture f;
  const uint64_t a = sv_edits::chunk_key(2, -3), b = sv_edits::chunk_key(0, 0);
  EXPECT_FALSE(sv_edits::edits_mark_unstorable(f.e, a));  // no such chunk
  ASSERT_TRUE(sv_edits::edits_set(f.e, 33, 5, -45, 1));
  ASSERT_TRUE(sv_edits::edits_set(f.e, 1, 5, 1, 1));
  const uint64_t stamp = sv_edits::edits_column_stamp(f.e, 2, -3);
  EXPECT_TRUE(sv_edits::edits_mark_unstorable(f.e, a));
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), 1u);
  EXPECT_EQ(sv_edits::edits_dirty_at(f.e, 0), b);
  EXPECT_EQ(sv_edits::edits_column_stamp(f.e, 2, -3), stamp);
  EXPECT_FALSE(sv_edits::edits_mark_unstorable(f.e, a));
  ASSERT_TRUE(sv_edits::edits_set(f.e, 34, 5, -45, 2));
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), 2u);
  EXPECT_NE(sv_edits::edits_column_stamp(f.e, 2, -3), stamp);
  EXPECT_FALSE(sv_edits::edits_mark_unstorable(f.e, a));
  EXPECT_EQ(sv_edits::edits_dirty_count(f.e), 1u);
  EXPECT_TRUE(sv_edits::edits_mark_unstorable(f.e, b));
}
