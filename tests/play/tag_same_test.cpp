// Two item tags hold the same compound when they differ only in the order
// of a compound's entries, at any level; any other difference, or an order
// of list elements, makes them differ. An empty compound is no tag.
#include "play/tag_same.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "player_file.h"
#include "protocol/bytes.h"
#include "world/nbt.h"

namespace {

using player_file::compound_payload;
using Fill = std::function<void(bytes::Bytes&)>;

// Entries written into a compound payload in the given order.
std::string in_order(const std::vector<Fill>& entries) {
  return compound_payload([&entries](bytes::Bytes& b) {
    for (const Fill& e : entries) e(b);
  });
}

Fill int_entry(const char* name, int32_t v) {
  return [name, v](bytes::Bytes& b) { nbt::nbt_c_int(b, name, v); };
}
Fill float_entry(const char* name, float v) {
  return [name, v](bytes::Bytes& b) { nbt::nbt_c_float(b, name, v); };
}
Fill text_entry(const char* name, const char* v) {
  return [name, v](bytes::Bytes& b) { nbt::nbt_c_string(b, name, v); };
}
Fill compound_entry(const char* name, const std::vector<Fill>& entries) {
  return [name, entries](bytes::Bytes& b) {
    nbt::nbt_c_compound_begin(b, name);
    for (const Fill& e : entries) e(b);
    nbt::nbt_end(b);
  };
}
// A list of compounds, each given as its entries.
Fill list_entry(const char* name, const std::vector<std::vector<Fill>>& elements) {
  return [name, elements](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, name, nbt::kCompound, static_cast<int32_t>(elements.size()));
    for (const std::vector<Fill>& e : elements) {
      for (const Fill& f : e) f(b);
      nbt::nbt_end(b);
    }
  };
}

// `levels` compounds named "in", one inside the other, each also holding
// an int "x": the innermost holds "a" and "b" in the order given.
std::string nested(int levels, bool a_first) {
  std::vector<Fill> inner = a_first ? std::vector<Fill>{int_entry("a", 1), int_entry("b", 2)}
                                    : std::vector<Fill>{int_entry("b", 2), int_entry("a", 1)};
  for (int i = 0; i < levels; ++i) inner = {compound_entry("in", inner), int_entry("x", i)};
  return in_order(inner);
}

bool same(const std::string& a, const std::string& b) {
  return tag_same::payload_same(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                                reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

TEST(TagSame, OnlyAnotherOrderOfACompoundsEntriesIsTheSame) {
  const Fill name = compound_entry("display", {text_entry("Name", "Edge"), text_entry("Lore", "old")});
  const Fill name_swapped = compound_entry("display", {text_entry("Lore", "old"), text_entry("Name", "Edge")});
  const Fill enchants = list_entry("Enchantments", {{text_entry("id", "sharpness"), int_entry("lvl", 5)},
                                                    {text_entry("id", "unbreaking"), int_entry("lvl", 3)}});
  const std::string tag = in_order({enchants, name, int_entry("Damage", 3)});
  struct Row {
    const char* what;
    std::string a, b;
    bool same;
  };
  const Row rows[] = {
      {"the same bytes", tag, tag, true},
      {"the top level's entries in another order", tag, in_order({int_entry("Damage", 3), name, enchants}), true},
      {"a nested compound's entries in another order", tag, in_order({enchants, name_swapped, int_entry("Damage", 3)}),
       true},
      {"the entries of compounds in a list in another order", tag,
       in_order({list_entry("Enchantments", {{int_entry("lvl", 5), text_entry("id", "sharpness")},
                                             {int_entry("lvl", 3), text_entry("id", "unbreaking")}}),
                 name, int_entry("Damage", 3)}),
       true},
      {"reordered ten levels down", nested(10, true), nested(10, false), true},
      {"a list's elements in another order", tag,
       in_order({list_entry("Enchantments", {{text_entry("id", "unbreaking"), int_entry("lvl", 3)},
                                             {text_entry("id", "sharpness"), int_entry("lvl", 5)}}),
                 name, int_entry("Damage", 3)}),
       false},
      {"another value", tag, in_order({enchants, name, int_entry("Damage", 4)}), false},
      {"another value, reordered", tag, in_order({int_entry("Damage", 3), enchants,
                                                  compound_entry("display", {text_entry("Lore", "new"),
                                                                             text_entry("Name", "Edge")})}),
       false},
      {"another name of the same length", tag, in_order({enchants, name, int_entry("Dampen", 3)}), false},
      {"another type of the same length", in_order({int_entry("a", 1), int_entry("b", 0)}),
       in_order({int_entry("b", 0), float_entry("a", 1.0f)}), false},
      {"an entry fewer", tag, in_order({enchants, name}), false},
      {"an empty compound and no tag", in_order({}), "", true},
      {"no tag and no tag", "", "", true},
      {"no tag and a tag", "", in_order({int_entry("Damage", 0)}), false},
      {"two entries of one name, swapped", in_order({int_entry("a", 1), int_entry("a", 2)}),
       in_order({int_entry("a", 2), int_entry("a", 1)}), false},
      // Reordered at the bottom of 250 levels: listing every compound above
      // it would pass the payload some 125 times over; held to its bound,
      // the comparison gives up.
      {"reordered 250 levels down", nested(250, true), nested(250, false), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(same(r.a, r.b), r.same) << r.what;
    EXPECT_EQ(same(r.b, r.a), r.same) << r.what << ", the other way";
  }
  // A held tag against a payload.
  item_tag::Tag held;
  ASSERT_EQ(item_tag::tag_set(held, reinterpret_cast<const uint8_t*>(tag.data()), tag.size()), item_tag::kOk);
  const std::string sent = in_order({int_entry("Damage", 3), name_swapped, enchants});
  EXPECT_TRUE(tag_same::tag_same(held, reinterpret_cast<const uint8_t*>(sent.data()), sent.size()));
  EXPECT_FALSE(tag_same::tag_same(held, nullptr, 0));
  item_tag::tag_clear(held);
  EXPECT_TRUE(tag_same::tag_same(held, nullptr, 0));
}

}  // namespace
