/*
 * Loads server.properties, completes it from built-in defaults and turns its text into typed
 * settings. At start-up load_properties runs first and config_from_props then reads the same
 * Props. An unusable port or address stops the start, while the other readers log a warning and
 * fall back to a default or a limit. Two settings go to the process-wide shell record instead of
 * the Config. sync_lists ties the Config to that record's list buffers, and the small parsers at
 * the end need no Props.
 */
#include "server/dd_cfg.h"

#include <string>
#include <vector>

#include "data/props_defaults.h"
#include "server/dd_log.h"
#include "server/dd_text.h"

namespace dd_cfg {

namespace {

constexpr std::string_view kFileName = "server.properties";
// The defaults here serve values that do not parse; a key the file lacks is normally filled in
// earlier from props_defaults::kText.
constexpr int64_t kDefaultPort = 25565;
constexpr int64_t kMaxPort = 65535;
constexpr int64_t kDefaultMaxPlayers = 20;
// The warning in config_from_props spells this number out, so the two must change together.
constexpr int64_t kCapPlayers = 32;
constexpr int64_t kDefaultView = 10;
constexpr int64_t kMinView = 2;
constexpr int64_t kMaxView = 32;
constexpr int64_t kDefaultThreshold = 256;
constexpr int64_t kDefaultOpLevel = 4;
constexpr int64_t kMaxOpLevel = 4;

struct GameModeName {
  std::string_view name;
  int32_t mode;
};
// gamemode_of also accepts the bare digits 0 to 3, a range that has to match the modes listed
// here.
constexpr GameModeName kGameModes[] = {{"survival", 0}, {"creative", 1}, {"adventure", 2}, {"spectator", 3}};

// Needs lo <= hi. clamp(50, 2, 32) gives 32 and clamp(1, 2, 32) gives 2.
int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// fallback is the tail of the sentence and says what happens instead, as in: Invalid max-players
// value "abc", using 20.
void warn_invalid(std::string_view key, std::string_view value, std::string_view fallback) {
  std::string msg = "Invalid ";
  msg.append(key).append(" value \"").append(value).append("\", ").append(fallback);
  dd_log::emit(dd_log::kWarn, msg);
}

// A present value read as a 32-bit integer; a number outside that range
// becomes its nearest end (so that the key's own limits then apply), and a
// value that is not a number is named in a WARN line and gives the default.
int64_t read_int(const dd_props::Props& props, std::string_view key, int64_t dflt) {
  std::string_view v = dd_props::props_get(props, key, {});
  dd_text::IntResult r = dd_text::parse_int_strict(v);
  // A text that overflowed contains digits, so it is not empty after trimming and its first
  // character tells the sign. A view-distance of 99999999999 comes out as INT32_MAX, which the
  // caller then clamps to 32.
  if (r.status == dd_text::IntStatus::overflow) return dd_text::trim(v)[0] == '-' ? INT32_MIN : INT32_MAX;
  if (r.status == dd_text::IntStatus::ok) return clamp(r.value, INT32_MIN, INT32_MAX);
  warn_invalid(key, v, "using " + std::to_string(dflt));
  return dflt;
}

// An access-control switch: "true" or "false" (ASCII case-insensitive);
// anything else keeps the switch on, with a WARN line.
uint8_t read_switch(const dd_props::Props& props, std::string_view key, std::string_view kept_on) {
  std::string_view v = dd_props::props_get(props, key, {});
  if (dd_text::eq_ci(v, "true")) return 1;
  if (dd_text::eq_ci(v, "false")) return 0;
  // A misspelt "flase" therefore leaves the whitelist on instead of letting unlisted players in.
  warn_invalid(key, v, kept_on);
  return 1;
}

bool read_port(const dd_props::Props& props, uint16_t& port) {
  std::string_view v = dd_props::props_get(props, "server-port", {});
  dd_text::IntResult r = dd_text::parse_int_strict(v);
  // Text that is no number and a number that is no port are treated differently: "abc" gives 25565
  // and the start goes on, while "70000" stops it. 0 passes the range test.
  if (r.status == dd_text::IntStatus::invalid) {
    warn_invalid("server-port", v, "using 25565");
    port = uint16_t(kDefaultPort);
    return true;
  }
  if (r.status == dd_text::IntStatus::overflow || r.value < 0 || r.value > kMaxPort) {
    dd_log::emit(dd_log::kError, "server-port " + std::string(v) + " is out of range (0 to 65535)");
    return false;
  }
  port = uint16_t(r.value);
  return true;
}

bool read_bind_address(const dd_props::Props& props, sv_state::Config& cfg) {
  std::string_view v = dd_props::props_get(props, "server-ip", {});
  Ip ip = ip_parse(v);
  // ok is tested and not the address, because address 0 is a valid result meaning any address.
  if (!ip.ok) {
    dd_log::emit(dd_log::kError,
                 "Invalid server-ip \"" + std::string(v) + "\": expected an IPv4 address such as 127.0.0.1, or nothing");
    return false;
  }
  cfg.bind_address = ip.addr;
  return true;
}

// Takes no Config because the value changes no setting: "true" and unknown texts only produce a
// log line, and "false" produces none.
void read_online_mode(const dd_props::Props& props) {
  std::string_view v = dd_props::props_get(props, "online-mode", {});
  if (dd_text::eq_ci(v, "true")) {
    dd_log::emit(dd_log::kWarn, "online-mode=true is not supported yet: running in offline mode");
  } else if (!dd_text::eq_ci(v, "false")) {
    warn_invalid("online-mode", v, "running in offline mode");
  }
}

}  // namespace

bool load_properties(const dd_state::Dedi& d, dd_props::Props& props) {
  std::string path = dd_state::dedi_path(d, kFileName);
  switch (dd_props::props_load(props, path)) {
    case dd_props::LoadStatus::failed:
      dd_log::emit(dd_log::kError, "server.properties exists but cannot be read: refusing to start so that its "
                                   "settings are not replaced (check its permissions)");
      return false;
    case dd_props::LoadStatus::ok:
      dd_log::emit(dd_log::kInfo, "Loading properties");
      // props_merge returning false means no key was added, so the function leaves without writing
      // and the file on disk stays as its owner left it.
      if (!dd_props::props_merge(props, props_defaults::kText)) return true;
      break;
    case dd_props::LoadStatus::missing:
      dd_log::emit(dd_log::kInfo, "No server.properties found: generating a new one");
      // The header text is set first so that the merged defaults come after it.
      dd_props::props_set_text(props, props_defaults::kHeader);
      dd_props::props_merge(props, props_defaults::kText);
      break;
  }
  std::vector<std::string> warnings;
  const bool saved = dd_props::props_save(props, path, &warnings);
  // Logged whether or not the save succeeded. Even a failed save returns true, as props already
  // holds the complete settings.
  for (const std::string& line : warnings) dd_log::emit(dd_log::kWarn, line);
  if (!saved) dd_log::emit(dd_log::kWarn, "Could not write server.properties");
  return true;
}

bool config_from_props(const dd_props::Props& props, sv_state::Config& cfg, uint16_t& port,
                       std::string& level_name) {
  // The two reads that can stop the start come first, before the shell record is touched. port may
  // already be set when the address is refused.
  if (!read_port(props, port)) return false;
  if (!read_bind_address(props, cfg)) return false;
  cfg.motd = std::string(dd_props::props_get(props, "motd", "A Kolm Minecraft Server"));

  int64_t players = read_int(props, "max-players", kDefaultMaxPlayers);
  // Only values above the cap get a line: 100 is reported and becomes 32, while 0 is raised to 1
  // without one.
  if (players > kCapPlayers) dd_log::emit(dd_log::kWarn, "max-players is capped at 32 by this server build");
  cfg.max_players = int32_t(clamp(players, 1, kCapPlayers));

  std::string_view mode_text = dd_props::props_get(props, "gamemode", "survival");
  int32_t mode = gamemode_of(mode_text);
  if (mode < 0) {
    dd_log::emit(dd_log::kWarn, "Invalid gamemode, using survival (value \"" + std::string(mode_text) + "\")");
    mode = 0;
  }
  cfg.game_mode = mode;

  cfg.view_distance = int32_t(clamp(read_int(props, "view-distance", kDefaultView), kMinView, kMaxView));
  // Unlike its neighbours this value has no limits of its own beyond 32 bits, so a negative
  // threshold is passed on as given.
  cfg.compression_threshold = int32_t(read_int(props, "network-compression-threshold", kDefaultThreshold));
  cfg.whitelist_on = read_switch(props, "white-list", "keeping the whitelist on");
  uint8_t enforce = read_switch(props, "enforce-whitelist", "keeping the whitelist enforced");
  // The level given by "op": one that ops.json can hold.
  int64_t op_level = read_int(props, "op-permission-level", kDefaultOpLevel);
  // Out-of-range levels are pulled to the nearest end and reported: 9 becomes 4 and -1 becomes 0.
  if (op_level < 0 || op_level > kMaxOpLevel) {
    dd_log::emit(dd_log::kWarn, "op-permission-level is limited to 0 to 4: using " +
                                    std::to_string(clamp(op_level, 0, kMaxOpLevel)));
    op_level = clamp(op_level, 0, kMaxOpLevel);
  }
  // Without a shell record both values are dropped, though their warnings have been logged by
  // then.
  if (dd_state::Dedi* d = dd_state::dedi_get()) {
    d->enforce_whitelist = enforce;
    d->op_level = int32_t(op_level);
  }
  level_name = std::string(dd_props::props_get(props, "level-name", "world"));
  read_online_mode(props);
  return true;
}

int32_t gamemode_of(std::string_view t) {
  for (const GameModeName& g : kGameModes) {
    if (dd_text::eq_ci(t, g.name)) return g.mode;
  }
  // -1 is the fallback for text that is no number, so it fails the range test just like a real
  // negative: "2" gives 2, "7" gives -1.
  int64_t n = dd_text::parse_int(t, -1);
  return (n >= 0 && n <= 3) ? int32_t(n) : -1;
}

bool octet(std::string_view t, uint8_t& out) {
  // The fallback of -1 lies outside the range, so an empty or non-numeric piece fails the same
  // test as "256".
  int64_t n = dd_text::parse_int(t, -1);
  if (n < 0 || n > 255) return false;
  out = uint8_t(n);
  return true;
}

Ip ip_parse(std::string_view t) {
  t = dd_text::trim(t);
  if (t.empty()) return {true, 0};
  constexpr int kPieces = 4;
  uint32_t addr = 0;
  size_t start = 0;
  for (int i = 0; i < kPieces; ++i) {
    size_t dot = t.find('.', start);
    bool last = i == kPieces - 1;
    // A dot must follow each piece except the last. "1.2.3" fails at the third piece, where no dot
    // is left, and "1.2.3.4.5" fails at the fourth, where one still follows.
    if ((dot == std::string_view::npos) != last) return {false, 0};
    size_t end = last ? t.size() : dot;
    uint8_t piece = 0;
    if (!octet(t.substr(start, end - start), piece)) return {false, 0};
    addr = addr << 8 | piece;
    start = end + 1;
  }
  return {true, addr};
}

// Blank and malformed texts both give 0 here; use ip_parse where the difference matters.
uint32_t ip_of(std::string_view t) { return ip_parse(t).addr; }

void sync_lists(sv_state::Config& cfg) {
  dd_state::Dedi* d = dd_state::dedi_get();
  // Without a shell record the Config keeps the views it had.
  if (d == nullptr) return;
  cfg.ops_list = textbuf::buf_view(d->ops);
  cfg.whitelist = textbuf::buf_view(d->whitelist);
}

}  // namespace dd_cfg
