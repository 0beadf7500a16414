// Building the settings record from server.properties, and loading the file.
#include "server/dd_cfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/props_defaults.h"
#include "server/dd_log.h"
#include "server/file_io.h"
#include "tests/support/server_proc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// What one run of config_from_props left behind: its verdict, the three outputs it fills by
// reference and the text it logged. The op level and the enforce flag go to the shell state
// instead, so they are read through dedi_get() and hold only until the next read_with.
struct Read {
  bool ok;
  sv_state::Config cfg;
  uint16_t port;
  std::string level;
  std::string log;
};

// The defaults with one line put first (so that it wins).
Read read_with(std::string_view line) {
  // Config_from_props also writes to the shell state, so each call gets a new one and no row of a
  // table sees what the row before it set.
  dd_state::dedi_new(nullptr);
  dd_props::Props p = dd_props::props_new();
  dd_props::props_set_text(p, std::string(line) + "\n" + std::string(props_defaults::kText));
  Read r{};
  r.cfg = sv_state::config_default();
  r.port = 25565;
  r.level = "world";
  // Capture starts after the setup and ends right after the call, so the log holds only what
  // config_from_props printed. gtest allows one stdout capture at a time, so the two calls must
  // stay paired.
  CaptureStdout();
  r.ok = dd_cfg::config_from_props(p, r.cfg, r.port, r.level);
  r.log = GetCapturedStdout();
  dd_props::props_free(p);
  return r;
}

TEST(DdCfg, DefaultsGiveTheDefaultRecordButListenEverywhere) {
  Read r = read_with("");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(r.port, 25565);
  EXPECT_EQ(r.level, "world");
  EXPECT_EQ(r.cfg.bind_address, 0u);
  EXPECT_EQ(r.cfg.motd, "A Kolm Minecraft Server");
  EXPECT_EQ(r.cfg.max_players, 20);
  EXPECT_EQ(r.cfg.game_mode, 0);
  EXPECT_EQ(r.cfg.view_distance, 10);
  EXPECT_EQ(r.cfg.compression_threshold, 256);
  EXPECT_EQ(r.cfg.whitelist_on, 0);
  // Untouched by the properties.
  EXPECT_EQ(r.cfg.keepalive_interval_ms, 15000);
  EXPECT_EQ(r.cfg.keepalive_timeout_ms, 30000);
  EXPECT_EQ(r.cfg.columns_per_tick, 10);
  EXPECT_EQ(r.cfg.ops_list, "*");
  EXPECT_EQ(dd_state::dedi_get()->op_level, 4);
  EXPECT_EQ(dd_state::dedi_get()->enforce_whitelist, 0);
}

// One property line, the field it sets, and the WARN text expected (empty:
// no log line at all).
struct FieldCase {
  std::string_view line;
  // Picks the value to check out of a finished run. The result is 64 bits wide so that one column
  // holds signed settings such as a threshold of -1 as well as unsigned 32-bit addresses without a
  // change of sign.
  int64_t (*field)(const Read&);
  int64_t want;
  // May be just the start of the message, since it is searched for and not compared whole.
  std::string_view warn;
};

int64_t max_players(const Read& r) { return r.cfg.max_players; }
int64_t game_mode(const Read& r) { return r.cfg.game_mode; }
int64_t view(const Read& r) { return r.cfg.view_distance; }
int64_t threshold(const Read& r) { return r.cfg.compression_threshold; }
int64_t whitelist_on(const Read& r) { return r.cfg.whitelist_on; }
// This one and op_level ignore their argument and read the current shell state, so they must run
// before another read_with replaces it.
int64_t enforce(const Read&) { return dd_state::dedi_get()->enforce_whitelist; }
int64_t op_level(const Read&) { return dd_state::dedi_get()->op_level; }
int64_t port(const Read& r) { return r.port; }
int64_t bind(const Read& r) { return r.cfg.bind_address; }

TEST(DdCfg, FieldTable) {
  const FieldCase cases[] = {
      {"max-players=10\r", max_players, 10, ""},
      {"max-players=100", max_players, 32, "max-players is capped at 32 by this server build"},
      {"max-players=0", max_players, 1, ""},
      {"max-players=-5", max_players, 1, ""},
      {"max-players=ten", max_players, 20, "Invalid max-players value \"ten\", using 20"},
      // Numbers past the 32-bit range clamp like any other out-of-range value.
      {"max-players=99999999999", max_players, 32, "max-players is capped at 32 by this server build"},
      {"max-players=99999999999999999999999", max_players, 32, "max-players is capped at 32 by this server build"},
      {"max-players=-99999999999", max_players, 1, ""},
      {"gamemode=Creative", game_mode, 1, ""},
      {"gamemode=2", game_mode, 2, ""},
      {"gamemode=SPECTATOR", game_mode, 3, ""},
      {"gamemode=5", game_mode, 0, "Invalid gamemode, using survival (value \"5\")"},
      {"gamemode= creative", game_mode, 0, "Invalid gamemode, using survival"},
      {"view-distance=1", view, 2, ""},
      {"view-distance=99", view, 32, ""},
      {"view-distance=12", view, 12, ""},
      {"view-distance=99999999999", view, 32, ""},
      {"view-distance=-99999999999999999999", view, 2, ""},
      {"view-distance=", view, 10, "Invalid view-distance value \"\", using 10"},
      {"network-compression-threshold=-1", threshold, -1, ""},
      {"network-compression-threshold=64", threshold, 64, ""},
      {"network-compression-threshold=x", threshold, 256, "Invalid network-compression-threshold value \"x\""},
      {"network-compression-threshold=99999999999", threshold, INT32_MAX, ""},
      {"network-compression-threshold=-99999999999", threshold, INT32_MIN, ""},
      {"white-list=TRUE", whitelist_on, 1, ""},
      {"white-list=false", whitelist_on, 0, ""},
      // An access control fails closed.
      {"white-list=yes", whitelist_on, 1, "Invalid white-list value \"yes\", keeping the whitelist on"},
      {"white-list=true ", whitelist_on, 1, "Invalid white-list value \"true \""},
      {"enforce-whitelist=True", enforce, 1, ""},
      {"enforce-whitelist=0", enforce, 1, "Invalid enforce-whitelist value \"0\", keeping the whitelist enforced"},
      {"op-permission-level=2", op_level, 2, ""},
      {"op-permission-level=two", op_level, 4, "Invalid op-permission-level value \"two\", using 4"},
      // Only levels that ops.json can hold.
      {"op-permission-level=0", op_level, 0, ""},
      {"op-permission-level=7", op_level, 4, "op-permission-level is limited to 0 to 4: using 4"},
      {"op-permission-level=-1", op_level, 0, "op-permission-level is limited to 0 to 4: using 0"},
      {"op-permission-level=99999999999", op_level, 4, "op-permission-level is limited to 0 to 4: using 4"},
      {"server-port=25570", port, 25570, ""},
      {"server-port=0", port, 0, ""},
      {"server-port=+25570", port, 25565, "Invalid server-port value \"+25570\", using 25565"},
      {"server-ip=192.168.1.10", bind, 0xC0A8010A, ""},
      {"server-ip= 10 . 0 . 0 . -0 ", bind, 0x0A000000, ""},
      {"server-ip=", bind, 0, ""},
      {"online-mode=true", whitelist_on, 0, "online-mode=true is not supported yet: running in offline mode"},
      {"online-mode=maybe", whitelist_on, 0, "Invalid online-mode value \"maybe\", running in offline mode"},
  };
  for (const FieldCase& c : cases) {
    Read r = read_with(c.line);
    // Even a rejected value in this table leaves the result true; the values that make it false
    // are in FatalValues.
    ASSERT_TRUE(r.ok) << c.line;
    EXPECT_EQ(c.field(r), c.want) << c.line;
    if (c.warn.empty()) {
      EXPECT_EQ(r.log, "") << c.line;
    } else {
      EXPECT_NE(r.log.find(" WARN]: " + std::string(c.warn)), std::string::npos) << c.line << "\n" << r.log;
      // The first newline is also the last character, so exactly one line was logged. An empty log
      // would pass here too, as npos equals size() - 1 for size 0, but the search above has
      // already failed it.
      EXPECT_EQ(r.log.find('\n'), r.log.size() - 1) << "one line only: " << r.log;
    }
  }
}

TEST(DdCfg, TextFields) {
  // Everything after the equals sign is the value: outer spaces and quotes stay.
  Read r = read_with("motd= Hello \"there\" ");
  EXPECT_EQ(r.cfg.motd, " Hello \"there\" ");
  // A key with an empty value counts as set, while a commented-out line does not, so there the
  // default further down the text applies.
  EXPECT_EQ(read_with("motd=").cfg.motd, "");
  EXPECT_EQ(read_with("#motd=hidden").cfg.motd, "A Kolm Minecraft Server");
  EXPECT_EQ(read_with("level-name=my world").level, "my world");
}

// Ports and addresses nobody asked for stop the start.
TEST(DdCfg, FatalValues) {
  // The large ports catch a parser that wraps: 65536 would become 0 in 16 bits, and
  // 18446744073709551617, which is 2^64 + 1, would become 1 in 64 bits. A port that is not a
  // number at all, such as +25570, only warns and gives 25565.
  const std::string_view lines[] = {
      "server-port=70000", "server-port=65536", "server-port=-1", "server-port=18446744073709551617",
      "server-ip=192.168.1", "server-ip=1.2.3.4.5", "server-ip=1.2.3.256", "server-ip=localhost",
      "server-ip=1..2.3",
  };
  for (std::string_view line : lines) {
    Read r = read_with(line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_NE(r.log.find(" ERROR]: "), std::string::npos) << line << r.log;
  }
}

TEST(DdCfg, GameModeAndAddressRules) {
  // The result -1 means no such mode. Spaces are accepted around a digit but not around a word, so
  // " 1 " is 1 while "creative " is refused.
  const std::pair<std::string_view, int32_t> modes[] = {
      {"survival", 0}, {"ADVENTURE", 2}, {"3", 3}, {" 1 ", 1}, {"-1", -1}, {"4", -1}, {"creative ", -1}, {"", -1}};
  for (const auto& [text, want] : modes) EXPECT_EQ(dd_cfg::gamemode_of(text), want) << text;

  const std::pair<std::string_view, uint32_t> ips[] = {
      {"127.0.0.1", 0x7F000001}, {"255.255.255.255", 0xFFFFFFFF}, {"0.0.0.0", 0}, {"1.2.3", 0},
      {"1.2.3.4.", 0},           {".1.2.3", 0},                   {"a.b.c.d", 0}};
  for (const auto& [text, want] : ips) EXPECT_EQ(dd_cfg::ip_of(text), want) << text;
  uint8_t o = 0;
  EXPECT_TRUE(dd_cfg::octet(" 255 ", o));
  EXPECT_EQ(o, 255);
  EXPECT_FALSE(dd_cfg::octet("256", o));
  EXPECT_FALSE(dd_cfg::octet("", o));
}

TEST(DdCfg, SyncListsFollowsTheShellBuffers) {
  // Sync_lists takes only the record and finds the buffers through the current shell state, so
  // that state has to be made and filled first.
  dd_state::Dedi* d = dd_state::dedi_new(nullptr);
  sv_state::Config cfg = sv_state::config_default();
  textbuf::buf_append_text(d->ops, "Alice:4");
  textbuf::buf_append_text(d->whitelist, "Alice,Bob");
  dd_cfg::sync_lists(cfg);
  EXPECT_EQ(cfg.ops_list, "Alice:4");
  EXPECT_EQ(cfg.whitelist, "Alice,Bob");
}

// gtest builds a new fixture for each test, so every test has its own folder and properties. The
// path is built from dir and must stay declared after it.
struct LoadFixture : ::testing::Test {
  std::string dir = test_support::make_temp_dir();
  std::string path = dir + "/server.properties";
  dd_props::Props props = dd_props::props_new();
  std::string log;
  // Runs load_properties on a new shell state whose base folder is the temporary one, keeping the
  // output in log. The new state matters because the folder is appended to base_dir, not assigned.
  bool load() {
    dd_state::Dedi* d = dd_state::dedi_new(nullptr);
    textbuf::buf_append_text(d->base_dir, dir);
    CaptureStdout();
    bool ok = dd_cfg::load_properties(*d, props);
    log = GetCapturedStdout();
    return ok;
  }
  // Runs even when a failed ASSERT leaves the test early, so the folder does not stay behind.
  ~LoadFixture() override {
    dd_props::props_free(props);
    test_support::remove_tree(dir);
  }
};

TEST_F(LoadFixture, MissingFileIsGenerated) {
  ASSERT_TRUE(load());
  EXPECT_NE(log.find("INFO]: No server.properties found: generating a new one\n"), std::string::npos);
  EXPECT_EQ(test_support::read_file(path), std::string(props_defaults::kHeader) + std::string(props_defaults::kText));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LoadFixture, CompleteFileIsNotRewritten) {
  // A comment, an unknown key and a missing final newline are no reason to rewrite the file.
  std::string text = "#mine\n" + std::string(props_defaults::kText) + "extra=1";
  test_support::write_file(path, text);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(load());
  EXPECT_NE(log.find("INFO]: Loading properties\n"), std::string::npos);
  // A new file renamed over the old one would have another inode number; a write in place would
  // keep it, which is why the content is compared as well.
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  EXPECT_EQ(test_support::read_file(path), text);
  EXPECT_EQ(dd_props::props_text(props), text);
}

TEST_F(LoadFixture, UnreadableFileStopsWithoutTouchingIt) {
  // A folder in place of the file: it exists but cannot be read.
  ASSERT_TRUE(file_io::make_dirs(path + "/inner"));
  // The load must fail here and not take the path for a missing file and generate one. A folder
  // cannot be read as a file even by root, whom permission bits would not stop.
  EXPECT_FALSE(load());
  EXPECT_NE(log.find("ERROR]: server.properties exists but cannot be read"), std::string::npos);
  EXPECT_TRUE(test_support::file_exists(path + "/inner"));
}

TEST_F(LoadFixture, UnwritableFileWarnsAndGoesOn) {
  // Sets up the state by hand because load() would point it at the folder that exists. Here the
  // file is missing and cannot be created either.
  dd_state::Dedi* d = dd_state::dedi_new(nullptr);
  textbuf::buf_append_text(d->base_dir, dir + "/missing-folder");
  CaptureStdout();
  EXPECT_TRUE(dd_cfg::load_properties(*d, props));
  log = GetCapturedStdout();
  EXPECT_NE(log.find("WARN]: Could not write server.properties\n"), std::string::npos);
  // The fallback passed is empty, so the text can only come from the defaults held in props.
  EXPECT_EQ(dd_props::props_get(props, "motd", ""), "A Kolm Minecraft Server");
}

}  // namespace
