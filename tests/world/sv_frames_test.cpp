// The shared frame table: validity by stamp and threshold, least-recently-
// used eviction under the entry and byte caps, and the hash table against a
// plain map through many stores, drops and filters.
#include "world/sv_frames.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

std::string payload(uint64_t key, uint64_t len) { return std::string(len, static_cast<char>('a' + key % 26)); }

const sv_frames::Entry* put(sv_frames::Cache& c, uint64_t key, uint64_t len, uint64_t stamp = 0, int32_t threshold = 256) {
  const std::string p = payload(key, len);
  return sv_frames::cache_put(c, key, stamp, threshold, reinterpret_cast<const uint8_t*>(p.data()), p.size());
}

bool has(sv_frames::Cache& c, uint64_t key, uint64_t stamp = 0, int32_t threshold = 256) {
  return sv_frames::cache_get(c, key, stamp, threshold) != nullptr;
}

TEST(Frames, AnEntryServesOnlyItsStampAndThreshold) {
  sv_frames::Cache c;
  ASSERT_NE(put(c, 7, 10, 3, 256), nullptr);
  struct Case {
    uint64_t key, stamp;
    int32_t threshold;
    bool hit;
  };
  const Case cases[] = {{7, 3, 256, true}, {7, 4, 256, false}, {7, 0, 256, false},
                        {7, 3, -1, false}, {8, 3, 256, false}, {0, 3, 256, false}};
  for (const Case& k : cases) EXPECT_EQ(has(c, k.key, k.stamp, k.threshold), k.hit) << k.key << " " << k.stamp;
  const sv_frames::Entry* e = sv_frames::cache_get(c, 7, 3, 256);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->data), e->len), payload(7, 10));
  // A new store for the key replaces the old entry.
  ASSERT_NE(put(c, 7, 4, 9, 256), nullptr);
  EXPECT_FALSE(has(c, 7, 3, 256));
  EXPECT_TRUE(has(c, 7, 9, 256));
  EXPECT_EQ(c.count, 1u);
  EXPECT_EQ(c.bytes, 4u);
  sv_frames::cache_free(c);
}

TEST(Frames, TheLeastRecentlyUsedGoFirstUnderTheEntryCap) {
  sv_frames::Cache c;
  c.entry_cap = 4;
  for (uint64_t k = 1; k <= 4; ++k) ASSERT_NE(put(c, k, 1), nullptr);
  EXPECT_TRUE(has(c, 1));  // 1 is now the most recent
  ASSERT_NE(put(c, 5, 1), nullptr);
  // Down to three quarters of the cap, then the new one: 2 went.
  EXPECT_EQ(c.count, 4u);
  EXPECT_FALSE(has(c, 2));
  for (uint64_t k : {1, 3, 4, 5}) EXPECT_TRUE(has(c, k)) << k;
  EXPECT_EQ(c.evictions, 1u);
  sv_frames::cache_free(c);
}

TEST(Frames, TheByteCapHoldsAndAPayloadAboveItIsNeverStored) {
  sv_frames::Cache c;
  c.byte_cap = 1000;
  for (uint64_t k = 1; k <= 20; ++k) {
    ASSERT_NE(put(c, k, 300), nullptr) << k;
    EXPECT_LE(c.bytes, c.byte_cap) << k;
    EXPECT_TRUE(has(c, k)) << "the newest stays " << k;
  }
  EXPECT_FALSE(has(c, 1));
  EXPECT_EQ(put(c, 20, 1001), nullptr);
  EXPECT_FALSE(has(c, 20)) << "the old entry of the key is gone too";
  EXPECT_NE(put(c, 21, 1000), nullptr) << "exactly the cap fits";
  EXPECT_EQ(c.bytes, 1000u);
  EXPECT_EQ(c.count, 1u);
  sv_frames::cache_free(c);
}

TEST(Frames, TableAgreesWithAPlainMap) {
  // Keys from a small range collide and form long runs; drops and filters
  // move entries back along them.
  sv_frames::Cache c;
  std::map<uint64_t, uint64_t> model;  // key -> payload length
  std::mt19937 rng(5);
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = 1 + rng() % 600;
    switch (rng() % 8) {
      case 0:
        sv_frames::cache_drop(c, key);
        model.erase(key);
        break;
      case 1:
        if (step % 50 == 0) {
          const uint64_t mod = 2 + rng() % 5;
          sv_frames::cache_keep_if(c, [](void* env, uint64_t k) { return k % *static_cast<uint64_t*>(env) != 0; },
                                   const_cast<uint64_t*>(&mod));
          for (auto it = model.begin(); it != model.end();) it = it->first % mod == 0 ? model.erase(it) : std::next(it);
        }
        break;
      default: {
        const uint64_t len = 1 + rng() % 40;
        ASSERT_NE(put(c, key, len), nullptr);
        model[key] = len;
      }
    }
  }
  ASSERT_EQ(c.count, model.size());
  uint64_t bytes = 0;
  for (uint64_t key = 1; key <= 600; ++key) {
    const sv_frames::Entry* e = sv_frames::cache_get(c, key, 0, 256);
    auto it = model.find(key);
    ASSERT_EQ(e != nullptr, it != model.end()) << key;
    if (e == nullptr) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->data), e->len), payload(key, it->second)) << key;
    bytes += e->len;
  }
  EXPECT_EQ(c.bytes, bytes);
  sv_frames::cache_free(c);
}

}  // namespace
