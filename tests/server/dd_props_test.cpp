// server.properties line rules, completion and in-place edits.
#include "server/dd_props.h"

#include <gtest/gtest.h>

#include "data/props_defaults.h"
#include "tests/support/server_proc.h"

namespace {

// The caller owns the returned Props and must hand it to props_free. A failed set is recorded as a
// test failure, but the Props still comes back.
dd_props::Props props_of(std::string_view text) {
  dd_props::Props p = dd_props::props_new();
  EXPECT_TRUE(dd_props::props_set_text(p, text));
  return p;
}

// gtest builds a new fixture for each TEST_F, so p starts out fresh every time. Freeing it in the
// destructor also covers a failed ASSERT, which returns from the test body early.
struct PropsFixture : ::testing::Test {
  dd_props::Props p = dd_props::props_new();
  ~PropsFixture() override { dd_props::props_free(p); }
};

TEST(DdProps, LookupRules) {
  dd_props::Props p = props_of(
      "#motd=commented\n"
      "!max-players=3\n"
      " gamemode=creative\n"
      "MOTD=capitals\n"
      "no equals sign\n"
      "\n"
      "motd=first=one\r\n"
      "motd=second\n"
      "level-name=\r\n"
      "view-distance= 12 \n"
      "server-ip=last-line-no-lf");
  struct Case {
    std::string_view key;
    bool found;
    std::string_view value;
  };
  const Case cases[] = {
      {"motd", true, "first=one"},   // first line wins; only one CR dropped; value keeps "="
      {"max-players", false, ""},    // "!" comment
      {"gamemode", false, ""},       // a key with a leading blank is another key
      {"MOTD", true, "capitals"},    // keys are not folded
      {"level-name", true, ""},
      {"view-distance", true, " 12 "},  // values are not trimmed
      {"server-ip", true, "last-line-no-lf"},
      {"no equals sign", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dd_props::props_has(p, c.key), c.found) << c.key;
    // A key that is present with an empty value, such as level-name, must give "" and not the
    // fallback.
    EXPECT_EQ(dd_props::props_get(p, c.key, "dflt"), c.found ? c.value : "dflt") << c.key;
  }
  // The number is read despite the blanks props_get keeps: " 12 " gives 12. The value "first=one"
  // is no number, so the fallback 5 comes back.
  EXPECT_EQ(dd_props::props_int(p, "view-distance", 5), 12);
  EXPECT_EQ(dd_props::props_int(p, "motd", 5), 5);
  dd_props::props_free(p);
}

TEST(DdProps, BoolValues) {
  // For a, b and e the fallback is the opposite of the expected result, so only the parsed value
  // can pass. For c and d the expected result equals the fallback.
  dd_props::Props p = props_of("a=TRUE\nb=false\nc=yes\nd=true \ne=False\r\n");
  EXPECT_TRUE(dd_props::props_bool(p, "a", false));
  EXPECT_FALSE(dd_props::props_bool(p, "b", true));
  EXPECT_TRUE(dd_props::props_bool(p, "c", true));
  EXPECT_FALSE(dd_props::props_bool(p, "d", false));  // untrimmed: not "true"
  EXPECT_FALSE(dd_props::props_bool(p, "e", true));
  EXPECT_TRUE(dd_props::props_bool(p, "missing", true));
  dd_props::props_free(p);
}

TEST_F(PropsFixture, SetReplacesInPlaceOrAppends) {
  dd_props::props_set_text(p, "#c\nmotd=old\r\nmax-players=5");
  ASSERT_TRUE(dd_props::props_set(p, "motd", "new and longer"));
  // Only the value changes: the edited line keeps its CRLF, and the last line still has no line
  // feed.
  EXPECT_EQ(dd_props::props_text(p), "#c\nmotd=new and longer\r\nmax-players=5");
  ASSERT_TRUE(dd_props::props_set(p, "pvp", "true"));
  // The unterminated last line gets a line feed first, or the new key would run on as
  // "max-players=5pvp=true".
  EXPECT_EQ(dd_props::props_text(p), "#c\nmotd=new and longer\r\nmax-players=5\npvp=true\n");
  dd_props::props_set_text(p, "");
  ASSERT_TRUE(dd_props::props_set(p, "a", "b"));
  EXPECT_EQ(dd_props::props_text(p), "a=b\n");
}

TEST_F(PropsFixture, MergeOfNothingGivesTheDefaults) {
  dd_props::props_set_text(p, props_defaults::kHeader);
  EXPECT_TRUE(dd_props::props_merge(p, props_defaults::kText));
  std::string want = std::string(props_defaults::kHeader) + std::string(props_defaults::kText);
  EXPECT_EQ(dd_props::props_text(p), want);
  // Pins the combined length of header and defaults, so an edit to either text that changes its
  // length must update this number.
  EXPECT_EQ(want.size(), 1273u);
  // The backslash comes back as stored; escapes are not decoded.
  EXPECT_EQ(dd_props::props_get(p, "level-type", ""), "minecraft\\:normal");
  EXPECT_EQ(dd_props::props_get(p, "rcon.password", "x"), "");
  // Complete text: nothing more to add.
  EXPECT_FALSE(dd_props::props_merge(p, props_defaults::kText));
  EXPECT_EQ(dd_props::props_text(p), want);
}

TEST_F(PropsFixture, MergeAppendsOnlyMissingKeysAndKeepsEveryByte) {
  // Everything but motd, in another order, with a foreign key, a comment,
  // CRLF line ends and no final line feed.
  std::string text = "# mine\r\nmy-key=1\r\n#motd=hidden\r\n";
  std::string_view d = props_defaults::kText;
  // Relies on the defaults ending in a line feed: without one, find gives npos, end + 1 wraps to 0
  // and the loop never ends.
  for (size_t at = 0; at < d.size();) {
    size_t end = d.find('\n', at);
    std::string_view line = d.substr(at, end - at);
    // Inserting at the front reverses the order of the defaults and puts them ahead of "# mine".
    if (!line.starts_with("motd=")) text.insert(0, std::string(line) + "\r\n");
    at = end + 1;
  }
  text += "pvp-extra=x";
  dd_props::props_set_text(p, text);
  EXPECT_TRUE(dd_props::props_merge(p, props_defaults::kText));
  // The commented "#motd=hidden" does not count as the key, so motd is still added, after a line
  // feed that closes "pvp-extra=x".
  EXPECT_EQ(dd_props::props_text(p), text + "\nmotd=A Kolm Minecraft Server\n");
  EXPECT_EQ(dd_props::props_get(p, "motd", ""), "A Kolm Minecraft Server");
}

TEST_F(PropsFixture, LoadAndSave) {
  std::string dir = test_support::make_temp_dir();
  std::string path = dir + "/server.properties";
  // A marker text, to show that neither unsuccessful load below changes what p holds.
  dd_props::props_set_text(p, "keep");
  EXPECT_EQ(dd_props::props_load(p, path), dd_props::LoadStatus::missing);
  EXPECT_EQ(dd_props::props_load(p, dir), dd_props::LoadStatus::failed);  // a folder
  EXPECT_EQ(dd_props::props_text(p), "keep");
  // The explicit length 10 keeps the zero byte and what follows; a plain C string would end at it.
  test_support::write_file(path, std::string("a=1\nb=\xff\x00z\n", 10));
  EXPECT_EQ(dd_props::props_load(p, path), dd_props::LoadStatus::ok);
  EXPECT_EQ(dd_props::props_text(p), std::string_view("a=1\nb=\xff\x00z\n", 10));
  dd_props::props_set(p, "c", "3");
  EXPECT_TRUE(dd_props::props_save(p, path));
  EXPECT_EQ(test_support::read_file(path), std::string("a=1\nb=\xff\x00z\nc=3\n", 14));
  EXPECT_FALSE(dd_props::props_save(p, dir + "/no/such/folder/server.properties"));
  test_support::remove_tree(dir);
}

}  // namespace
