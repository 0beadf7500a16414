// Time and say handlers and the handler table.
#include "commands/sv_cmd_impl.h"

#include <string>

#include "command/text.h"
#include "commands/cmd_args.h"
#include "commands/sv_cmd_player.h"
#include "commands/sv_cmd_util.h"
#include "play/sv_play.h"
#include "server/dd_cmds.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_cmd_impl {

namespace {

using sv_cmd_state::Cmds;
using sv_cmd_state::Handler;

// Changes or reports the server clock, broadcasts chat lines, and binds handlers to command paths.
// A time change is stored in the server record first, then time_changed sends it to the players
// and replies; the queries go through query, which replies with the same number it returns. The
// handlers leave their error argument untouched, so a missing argument falls back to a default
// instead of failing. handlers_register fills the table that the path search reads.
constexpr int64_t kDay = 24000;
constexpr int64_t kIntMax = 2147483647;

void reply_number(Cmds& cmds, std::string_view prefix, int64_t n) {
  std::string line(prefix);
  line += std::to_string(n);
  sv_cmd_util::reply_text(cmds, line);
}

// The caller must have stored the new day_time already, because the broadcast reads it from the
// server record. The reply shows the number passed in, while the result is the time of day, so the
// two can differ.
int32_t time_changed(Cmds& cmds, int64_t shown) {
  sv_play::play_time_all(*cmds.server);
  reply_number(cmds, "Set the time to ", shown);
  return static_cast<int32_t>(dd_cmds::day_time_of(*cmds.server));
}

int32_t set_to(Cmds& cmds, int64_t ticks) {
  cmds.server->day_time = ticks;
  return time_changed(cmds, ticks);
}

// A missing argument counts as 0 ticks: a set then stores 0 and an add changes nothing.
int64_t ticks_arg(Cmds& cmds, context::Ctx* ctx) {
  const argtype::Value* v = sv_cmd_util::arg_of(cmds, ctx, "time");
  return v == nullptr ? 0 : v->integer;
}

int32_t h_time_set_value(Cmds& c, context::Ctx* ctx, exc::Exc&, const Handler&) { return set_to(c, ticks_arg(c, ctx)); }
int32_t h_time_set_day(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) { return set_to(c, 1000); }
int32_t h_time_set_noon(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) { return set_to(c, 6000); }
int32_t h_time_set_night(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) { return set_to(c, 13000); }
int32_t h_time_set_midnight(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) { return set_to(c, 18000); }

int32_t h_time_add(Cmds& c, context::Ctx* ctx, exc::Exc&, const Handler&) {
  // Added as unsigned because signed overflow is undefined; the largest int64 plus 1 wraps to the
  // smallest.
  uint64_t sum = static_cast<uint64_t>(c.server->day_time) + static_cast<uint64_t>(ticks_arg(c, ctx));
  c.server->day_time = static_cast<int64_t>(sum);
  return time_changed(c, dd_cmds::day_time_of(*c.server));
}

int32_t query(Cmds& cmds, int64_t n) {
  reply_number(cmds, "The time is ", n);
  // The day count and game time are already remainders of 2147483647, so they fit in 32 bits.
  return static_cast<int32_t>(n);
}

int32_t h_time_query_day(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) { return query(c, day_count_of(*c.server)); }
int32_t h_time_query_daytime(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) {
  return query(c, dd_cmds::day_time_of(*c.server));
}
int32_t h_time_query_gametime(Cmds& c, context::Ctx*, exc::Exc&, const Handler&) {
  return query(c, game_time_of(*c.server));
}

int32_t h_say(Cmds& c, context::Ctx* ctx, exc::Exc&, const Handler&) {
  const argtype::Value* v = sv_cmd_util::arg_of(c, ctx, "message");
  std::string line = "[";
  // Without an acting session the name stays empty and the line starts with "[] ".
  if (c.acting != nullptr) line += sv_state::session_name(*c.acting);
  line += "] ";
  if (v != nullptr) line += text::u16_to_str(c.scratch, v->text);
  sv_play::play_broadcast_chat(*c.server, line);
  return 1;
}

}  // namespace

// Day time 49000 gives day 2; -1 gives 0, since division truncates toward zero.
int64_t day_count_of(const sv_core::Server& server) { return (server.day_time / kDay) % kIntMax; }
int64_t game_time_of(const sv_core::Server& server) { return server.world_age % kIntMax; }

void handlers_register(Cmds& cmds) {
  sv_cmd_player::handlers_register(cmds);
  // The last word of a path may be an argument node: "time" here is the name ticks_arg looks up.
  sv_cmd_util::add(cmds, "time set time", h_time_set_value);
  sv_cmd_util::add(cmds, "time set day", h_time_set_day);
  sv_cmd_util::add(cmds, "time set noon", h_time_set_noon);
  sv_cmd_util::add(cmds, "time set night", h_time_set_night);
  sv_cmd_util::add(cmds, "time set midnight", h_time_set_midnight);
  sv_cmd_util::add(cmds, "time add time", h_time_add);
  sv_cmd_util::add(cmds, "time query day", h_time_query_day);
  sv_cmd_util::add(cmds, "time query daytime", h_time_query_daytime);
  sv_cmd_util::add(cmds, "time query gametime", h_time_query_gametime);
  sv_cmd_util::add(cmds, "say message", h_say);
}

}  // namespace sv_cmd_impl
