/*
 * Runs the console's command lines. console_execute takes the first word, looks it up in a table
 * and passes the rest of the line to the handler, whose replies go to the log. Handlers that edit
 * the operator list or whitelist keep one order: change the list in memory, save the file, sync
 * the Config's views, act on connected players, then reply. The shell record from
 * dd_state::dedi_get is used without a null test, so it must exist before commands run. Changes of
 * the day time all end in time_set.
 */
#include "server/dd_cmds.h"

#include "play/sv_play.h"
#include "protocol/sv_send.h"
#include "server/dd_cfg.h"
#include "server/dd_lists.h"
#include "server/dd_log.h"
#include "server/dd_queue.h"
#include "server/dd_state.h"
#include "server/dd_text.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"

namespace dd_cmds {

namespace {

using CmdFn = void (*)(sv_core::Server&, std::string_view);

// fn gets the line without its command word; handlers that take no arguments ignore it.
struct Command {
  std::string_view name;
  CmdFn fn;
};

// Compared in this order, byte for byte.
constexpr Command kCommands[] = {
    {"help", cmd_help},   {"?", cmd_help},          {"stop", cmd_stop},         {"list", cmd_list},
    {"say", cmd_say},     {"op", cmd_op},           {"deop", cmd_deop},         {"kick", cmd_kick},
    {"whitelist", cmd_whitelist}, {"save-all", cmd_save_all}, {"time", cmd_time}, {"tps", cmd_tps},
    {"version", cmd_version},
};

constexpr std::string_view kWhitelistUsage = "Usage: whitelist (on|off|list|reload|add <player>|remove <player>)";
constexpr std::string_view kTimeSetUsage = "Usage: time set (day|noon|night|midnight|<ticks>)";
constexpr std::string_view kTimeUsage = "Usage: time (set <value>|add <ticks>|query (daytime|gametime|day))";
constexpr std::string_view kNotWhitelisted = "You are not white-listed on this server!";
constexpr std::string_view kNoPlayer = "No player was found";

struct NamedTime {
  std::string_view name;
  int64_t ticks;
};
// Matched exactly, so "Noon" is not found here, fails as a number too and ends in the usage line.
constexpr NamedTime kNamedTimes[] = {{"day", 1000}, {"noon", 6000}, {"night", 13000}, {"midnight", 18000}};

void info(std::string_view msg) { dd_log::emit(dd_log::kInfo, msg); }
void warn(std::string_view msg) { dd_log::emit(dd_log::kWarn, msg); }

std::string num(int64_t v) { return std::to_string(v); }

// Refuses a name no player can have, as an unknown player; true when
// refused.
bool refuse_name(std::string_view name) {
  // Used where a name would be added to a list. Removing one does not go through here, as that
  // acts only on names already listed.
  if (sv_state::name_valid(name)) return false;
  info(kNoPlayer);
  return true;
}

// The reply to a list change: `done` when the file was written, else that
// the change holds only until the server stops.
void changed_reply(bool written, std::string_view file, const std::string& done) {
  if (written) return info(done);
  // The tail is joined to the normal reply: Made Steve a server operator, but ops.json could not
  // be saved, and so on.
  warn(done + ", but " + std::string(file) + " could not be saved: the change is active until the server restarts");
}


void send_declare_to(sv_core::Server& server, std::string_view name) {
  // A name without a live session is simply skipped, so op and deop also work for players who are
  // not connected. Callers sync the lists first, so server.config already shows the change when
  // the hook runs.
  sv_state::Session* p = session_by_name(server, name);
  if (p != nullptr) server.hooks.send_declare(server, *p);
}

// Day time plus a non-negative number of ticks, wrapping instead of
// overflowing.
int64_t add_ticks(int64_t day_time, int64_t ticks) {
  // Signed overflow is undefined in C++, while unsigned addition wraps. A sum past the largest
  // int64_t turns negative, which day_time_of brings back into the range of a day.
  return static_cast<int64_t>(static_cast<uint64_t>(day_time) + static_cast<uint64_t>(ticks));
}

void time_set_named(sv_core::Server& server, std::string_view arg) {
  for (const NamedTime& t : kNamedTimes) {
    if (arg == t.name) return time_set(server, t.ticks);
  }
  // Names are tried before numbers. An empty argument, other text and a negative number all end
  // below zero and get the usage line.
  int64_t ticks = dd_text::parse_int(arg, -1);
  if (ticks < 0) return info(kTimeSetUsage);
  time_set(server, ticks);
}

void time_query(sv_core::Server& server, std::string_view what) {
  constexpr std::string_view kTimeIs = "The time is ";
  if (what == "daytime") return time_reply(kTimeIs, day_time_of(server));
  if (what == "gametime") return time_reply(kTimeIs, server.world_age);
  // Divides the full day_time to count whole days, whereas "daytime" reports the remainder. At two
  // and a half day lengths this answers 2 and "daytime" answers half a day length.
  if (what == "day") return time_reply(kTimeIs, server.day_time / kDayLength);
  info(kTimeUsage);
}

}  // namespace

void console_execute(sv_core::Server& server, std::string_view line) {
  dd_text::Split split = dd_text::split_word(line);
  std::string_view word = split.word;
  // One leading slash is dropped, so "/list" and "list" are the same command. A lone "/" leaves an
  // empty word and is ignored like a blank line.
  if (!word.empty() && word[0] == '/') word.remove_prefix(1);
  if (word.empty()) return;
  for (const Command& c : kCommands) {
    if (word == c.name) return c.fn(server, split.rest);
  }
  info("Unknown or incomplete command, see below for error");
}

void cmd_help(sv_core::Server&, std::string_view) {
  info("Available commands: help, stop, list, say, op, deop, kick, whitelist, save-all, time, tps, version");
}

void cmd_stop(sv_core::Server&, std::string_view) {
  info("Stopping the server");
  // Nothing is shut down here; the handler only leaves a request with the shell's queue.
  dd_queue::stop_request(*dd_state::dedi_get()->queue);
}

// Counts the players it names, those who hold a place among max-players
// as the login's check counts them: in the game or joining it (logged in,
// waiting for their address's debt or their file); a kicked or leaving
// player is neither (server.online still counts him until the reap
// empties his slot).
void cmd_list(sv_core::Server& server, std::string_view) {
  std::string names;
  int64_t count = 0;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (!sv_state::session_is(s, sv_state::kSlotAdmitted)) continue;
    // The first name gets a space after the colon and later ones a comma, giving "online: A, B".
    // With nobody on, the line ends at the colon.
    names += count == 0 ? " " : ", ";
    names += sv_state::session_name(s);
    ++count;
  }
  info("There are " + num(count) + " of a max of " + num(server.config.max_players) + " players online:" + names);
}

void cmd_say(sv_core::Server& server, std::string_view rest) {
  // Trimmed first, so a message of blanks gets the usage line instead of an empty broadcast.
  // Players and the log receive the same text.
  std::string_view text = dd_text::trim(rest);
  if (text.empty()) return info("Usage: say <message>");
  std::string msg = text_buf("[Server] ", text, "");
  sv_play::play_broadcast_chat(server, msg);
  info(msg);
}

void cmd_op(sv_core::Server& server, std::string_view rest) {
  // Only the first word counts as the name; the rest of the line is ignored.
  std::string_view name = dd_text::split_word(rest).word;
  if (name.empty()) return info("Usage: op <player>");
  if (refuse_name(name)) return;
  if (dd_lists::ops_contains(name)) return info("Nothing changed. The player already is an operator");
  // The level is the one config_from_props stored from op-permission-level, already limited to 0
  // to 4.
  if (!dd_lists::ops_set(name, dd_state::dedi_get()->op_level)) return warn("Could not change the operator list");
  bool written = dd_lists::lists_save_ops();  // a failure is logged there
  // Needed even when the save failed: the list in memory has changed and its buffer may have
  // moved, which would leave the Config with a stale view.
  dd_cfg::sync_lists(server.config);
  send_declare_to(server, name);
  changed_reply(written, "ops.json", text_buf("Made ", name, " a server operator"));
}

void cmd_deop(sv_core::Server& server, std::string_view rest) {
  std::string_view name = dd_text::split_word(rest).word;
  if (name.empty()) return info("Usage: deop <player>");
  // ops_remove doubles as the membership test, so no separate lookup is made before it.
  if (!dd_lists::ops_remove(name)) return info("Nothing changed. The player is not an operator");
  bool written = dd_lists::lists_save_ops();  // a failure is logged there
  dd_cfg::sync_lists(server.config);
  send_declare_to(server, name);
  changed_reply(written, "ops.json", text_buf("Made ", name, " no longer a server operator"));
}

void cmd_kick(sv_core::Server& server, std::string_view rest) {
  dd_text::Split split = dd_text::split_word(rest);
  if (split.word.empty()) return info("Usage: kick <player> [reason]");
  sv_state::Session* p = session_by_name(server, split.word);
  if (p == nullptr) return info(kNoPlayer);
  // Everything after the name is the reason, spaces included: "kick Steve be nice" sends "be
  // nice".
  std::string_view reason = split.rest.empty() ? std::string_view("Kicked by an operator") : split.rest;
  sv_send::send_kick(server, *p, reason);
  // split.word points into the command line and not into the session, so the reply does not depend
  // on what the kick did to the session.
  info(text_buf("Kicked ", split.word, text_buf(": ", reason, "")));
}

void cmd_whitelist(sv_core::Server& server, std::string_view rest) {
  dd_text::Split split = dd_text::split_word(rest);
  std::string_view sub = split.word;
  std::string_view arg = split.rest;
  if (sub == "on") {
    server.config.whitelist_on = 1;
    // The flag has to be set first, since enforce_whitelist returns at once while it is 0. The
    // switch changes only the Config in memory; server.properties is not written here.
    enforce_whitelist(server);
    return info("Whitelist is now turned on");
  }
  if (sub == "off") {
    server.config.whitelist_on = 0;
    return info("Whitelist is now turned off");
  }
  if (sub == "list") return info(whitelist_list());
  if (sub == "reload") {
    bool loaded = dd_lists::lists_load();
    // Syncing and enforcing happen whether or not the load succeeded, so the Config and the
    // connected players follow whatever the buffers now hold.
    dd_cfg::sync_lists(server.config);
    enforce_whitelist(server);
    if (loaded) info("Reloaded the whitelist");  // a failure is logged there
    return;
  }
  bool add = sub == "add";
  // After this test a false add can only mean "remove". An unknown word gets the usage line, and
  // so does "whitelist add" without a name.
  if ((!add && sub != "remove") || arg.empty()) return info(kWhitelistUsage);
  // arg is the whole rest of the line, so a second word is not dropped as in op but counts as part
  // of the name.
  if (add && refuse_name(arg)) return;
  bool listed = dd_lists::whitelist_has(arg);
  if (add && listed) return info("Player is already whitelisted");
  if (!add && !listed) return info("Player is not whitelisted");
  bool changed = add ? dd_lists::whitelist_add(arg) : dd_lists::whitelist_remove(arg);
  if (!changed) return warn("Could not change the whitelist");
  bool written = dd_lists::lists_save_whitelist();  // a failure is logged there
  dd_cfg::sync_lists(server.config);
  // Only a removal can turn a connected player into an unlisted one, so adding a name needs no
  // check of the sessions.
  if (!add) enforce_whitelist(server);
  changed_reply(written, "whitelist.json",
                add ? text_buf("Added ", arg, " to the whitelist") : text_buf("Removed ", arg, " from the whitelist"));
}

namespace {

// Handed to persist_save_begin as its callback, which is why the outcome is reported here and not
// in cmd_save_all.
void save_all_done(bool ok) {
  if (ok) return info("Saved the game");
  warn("Could not save the game completely: see the lines above");
}

}  // namespace

void cmd_save_all(sv_core::Server& server, std::string_view) {
  info("Saving the game (this may take a moment!)");
  sv_persist::persist_save_begin(server, save_all_done);
}

void cmd_time(sv_core::Server& server, std::string_view rest) {
  dd_text::Split split = dd_text::split_word(rest);
  // The rest is split a second time, so "set noon" gives "set" and "noon", and anything after that
  // is ignored.
  std::string_view arg = dd_text::split_word(split.rest).word;
  if (split.word == "set") return time_set_named(server, arg);
  if (split.word == "query") return time_query(server, arg);
  if (split.word == "add") {
    int64_t ticks = dd_text::parse_int(arg, -1);
    if (ticks < 0) return info(kTimeUsage);
    // Adds to the full day_time and not to the time within the day, so the day count is kept.
    return time_set(server, add_ticks(server.day_time, ticks));
  }
  info(kTimeUsage);
}

void cmd_tps(sv_core::Server& server, std::string_view) {
  uint64_t avg = sv_clock::clock_avg_us(server.clock);
  uint64_t r = sv_clock::clock_tps_x100(server.clock);
  // The rate comes in hundredths: 1995 prints as 19.95. For 2005 the remainder is 5, and the extra
  // zero makes it 20.05 instead of 20.5.
  const uint64_t cents = r % 100;
  std::string msg = "TPS: ";
  msg += std::to_string(r / 100);
  msg += cents < 10 ? ".0" : ".";  // always two decimals
  msg += std::to_string(cents) + ", average tick: " + std::to_string(avg) + " us";
  info(msg);
}

void cmd_version(sv_core::Server& server, std::string_view) {
  info(text_buf("This server is running Kolm Minecraft Server version ", server.version.name,
                text_buf(" (protocol ", num(server.version.protocol), ")")));
}

sv_state::Session* session_by_name(sv_core::Server& server, std::string_view name) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    // The live test keeps unused slots from matching, and ASCII case is ignored. The pointer goes
    // into server.sessions, so use it at once: the slot may later hold another player.
    if (sv_state::session_live(s) && dd_text::eq_ci(sv_state::session_name(s), name)) return &s;
  }
  return nullptr;
}

void enforce_whitelist(sv_core::Server& server) {
  // Both switches must be on: with enforce-whitelist off, players already connected stay even when
  // they are not listed.
  if (!server.config.whitelist_on || !dd_state::dedi_get()->enforce_whitelist) return;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (sv_state::session_live(s) && !dd_lists::whitelist_has(sv_state::session_name(s))) {
      // Kicking only sends a packet and marks the session closing, so the loop can go on over the
      // same array.
      sv_send::send_kick(server, s, kNotWhitelisted);
    }
  }
}

std::string whitelist_list() {
  std::string_view list = textbuf::buf_view(dd_state::dedi_get()->whitelist);
  // Handled apart because the count starts at one: it is the number of commas plus one, which
  // would report one player for an empty list. "a,b" gives 2 and "a, b".
  if (list.empty()) return "There are no whitelisted players";
  size_t count = 1;
  std::string names;
  for (char c : list) {
    if (c == ',') {
      count += 1;
      names += ", ";
    } else {
      names += c;
    }
  }
  return "There are " + std::to_string(count) + " whitelisted players: " + names;
}

void time_set(sv_core::Server& server, int64_t day_time) {
  // Stored before play_time_all runs so that the new time is the one sent. The full value is kept,
  // while the reply shows only the time within the day.
  server.day_time = day_time;
  sv_play::play_time_all(server);
  time_reply("Set the time to ", day_time_of(server));
}

void time_reply(std::string_view prefix, int64_t value) { info(text_buf(prefix, num(value), "")); }

int64_t day_time_of(const sv_core::Server& server) {
  int64_t r = server.day_time % kDayLength;
  // In C++ the remainder takes the sign of the left side, so a day_time of -1 gives -1 and is
  // moved up to kDayLength - 1.
  return r < 0 ? r + kDayLength : r;
}

// Copies its pieces into one string reserved at full size, so the result does not depend on the
// views. A nested call can therefore pass its temporary straight in.
std::string text_buf(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

}  // namespace dd_cmds
