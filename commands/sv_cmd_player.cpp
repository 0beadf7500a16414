// Teleport and gamemode handlers.
#include "commands/sv_cmd_player.h"

#include <string>

#include "commands/cmd_args.h"
#include "play/ent_track.h"
#include "play/sv_ent_v763.h"
#include "play/sv_fx_v763.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "world/sv_chunks.h"

namespace sv_cmd_player {

namespace {

using sv_cmd_state::Cmds;
using sv_cmd_state::Handler;
using sv_cmd_util::Targets;

// Moves players and changes their game modes, updating each session record and telling the
// clients. The handlers only choose the target list, either the sender alone or a resolved entity
// argument, and pass it to teleport_coords, teleport_session or apply_mode. Those do their checks
// before the first change, then work through the list one session at a time. Both teleports go
// through settle, so the stored position and chunk centre change together before anything is sent.
// The result is the number of sessions moved or changed, or 0 on failure.
constexpr int32_t kFlagX = 0x01, kFlagY = 0x02, kFlagZ = 0x04, kFlagsKeepView = 0x18;

// The chunk centre is derived from the new x and z here, so it must run before chunks_send_center
// is called for the session.
void settle(sv_state::Session& s, double x, double y, double z) {
  s.x = x;
  s.y = y;
  s.z = z;
  s.center_x = sv_chunks::chunk_of(x);
  s.center_z = sv_chunks::chunk_of(z);
}

// Without an acting session self_list is empty, but teleport_coords refuses that case before it
// reaches the loop.
int32_t h_teleport_location(Cmds& c, context::Ctx* ctx, exc::Exc& err, const Handler&) {
  return teleport_coords(c, ctx, sv_cmd_util::self_list(c), err);
}

int32_t h_teleport_destination(Cmds& c, context::Ctx* ctx, exc::Exc& err, const Handler&) {
  return teleport_session(c, ctx, sv_cmd_util::self_list(c), err);
}

int32_t h_teleport_targets_location(Cmds& c, context::Ctx* ctx, exc::Exc& err, const Handler&) {
  Targets t{};
  // The targets are resolved before the location is looked at, so when both are bad the sender
  // sees the target error. resolve_targets has filled err by the time this returns 0.
  if (!sv_cmd_util::resolve_targets(c, ctx, "targets", "No entity was found", t, err)) return 0;
  return teleport_coords(c, ctx, t, err);
}

int32_t h_teleport_targets_destination(Cmds& c, context::Ctx* ctx, exc::Exc& err, const Handler&) {
  Targets t{};
  if (!sv_cmd_util::resolve_targets(c, ctx, "targets", "No entity was found", t, err)) return 0;
  return teleport_session(c, ctx, t, err);
}

// Every player whose tab list holds the target's entry is told its new
// game mode; the others get the mode with the entry when it is added.
void show_mode(Cmds& c, const sv_state::Session& target) {
  sv_core::Server& server = *c.server;
  // One bit per session slot: slot j is told only if its bit is set and its session is live. A
  // zero mask skips the loop altogether.
  const uint32_t viewers = ent_track::player_viewers(server, target);
  for (int32_t j = 0; viewers != 0 && j < sv_state::kSessions; ++j) {
    sv_state::Session& to = server.sessions[j];
    if ((viewers & ent_track::bit_of(j)) != 0 && sv_state::session_live(to)) {
      sv_ent_v763::player_mode(server, to, target);
    }
  }
}

// A missing argument reads as mode 0, which mode_label calls Survival Mode.
int32_t mode_arg(Cmds& c, const context::Ctx* ctx) {
  const argtype::Value* v = sv_cmd_util::arg_of(c, ctx, "gamemode");
  return v == nullptr ? 0 : static_cast<int32_t>(v->integer);
}

// With no acting session the list is empty, so apply_mode does nothing and the result is 0 without
// an error.
int32_t h_gamemode_self(Cmds& c, context::Ctx* ctx, exc::Exc&, const Handler&) {
  return apply_mode(c, sv_cmd_util::self_list(c), mode_arg(c, ctx));
}

int32_t h_gamemode_target(Cmds& c, context::Ctx* ctx, exc::Exc& err, const Handler&) {
  Targets t{};
  if (!sv_cmd_util::resolve_targets(c, ctx, "target", "No player was found", t, err)) return 0;
  return apply_mode(c, t, mode_arg(c, ctx));
}

}  // namespace

void handlers_register(Cmds& cmds) {
  // The words after the command are argument node names, the same ones the handlers pass to arg_of
  // and resolve_targets. Renaming a node in the tree means changing both places.
  sv_cmd_util::add(cmds, "teleport location", h_teleport_location);
  sv_cmd_util::add(cmds, "teleport destination", h_teleport_destination);
  sv_cmd_util::add(cmds, "teleport targets location", h_teleport_targets_location);
  sv_cmd_util::add(cmds, "teleport targets destination", h_teleport_targets_destination);
  sv_cmd_util::add(cmds, "gamemode gamemode", h_gamemode_self);
  sv_cmd_util::add(cmds, "gamemode gamemode target", h_gamemode_target);
}

// Callers that dereference the result directly must keep the index below the list length, as the
// loops here do.
sv_state::Session* session_of(const Targets& targets, uint64_t index) {
  return index < targets.len ? targets.data[index] : nullptr;
}

std::string_view mode_label(int32_t mode) {
  switch (mode) {
    case 0: return "Survival Mode";
    case 1: return "Creative Mode";
    case 2: return "Adventure Mode";
    default: return "Spectator Mode";
  }
}

void push_target(textbuf::Buf& b, const Targets& targets) {
  if (targets.len == 1) {
    sv_cmd_util::push_name(b, *session_of(targets, 0));
    return;
  }
  // Any count other than one is written as a number, so an empty list reads "0 entities".
  textbuf::buf_append_text(b, std::to_string(targets.len));
  textbuf::buf_append_text(b, " entities");
}

int32_t teleport_coords(Cmds& cmds, const context::Ctx* ctx, const Targets& targets, exc::Exc& err) {
  const argtype::Value* v = sv_cmd_util::arg_of(cmds, ctx, "location");
  // The acting session is required even when other players are moved, because relative components
  // are measured from its position.
  if (v == nullptr || cmds.acting == nullptr) return sv_cmd_util::fail(cmds, err, "Invalid position for teleport");
  const cmd_args::Coords& c = cmd_args::coords_of(*v);
  if (c.local) return sv_cmd_util::fail(cmds, err, "Local coordinates are not supported");
  const sv_state::Session& sender = *cmds.acting;
  double x, y, z;
  // Worked out once, before the loop. The sender may be among the targets, and settle would then
  // move the base of the relative components halfway through.
  cmd_args::coords_world(c, sender.x, sender.y, sender.z, x, y, z);
  // Checked before the first session is touched, so a refused teleport moves nobody.
  if (!sv_cmd_util::in_bounds(x, y, z)) return sv_cmd_util::fail(cmds, err, "Invalid position for teleport");
  for (uint64_t i = 0; i < targets.len; ++i) {
    sv_state::Session& s = *session_of(targets, i);
    int32_t flags = kFlagsKeepView | (c.x.relative ? kFlagX : 0) | (c.y.relative ? kFlagY : 0) |
                    (c.z.relative ? kFlagZ : 0);
    // A relative component is sent as an offset from the target's own old position, so this must
    // come before settle overwrites it. With "~5", a sender at x 100 and a target at 90, x is 105
    // and the client is sent 15 with the X flag; after settle the offset would be 0.
    double sx = c.x.relative ? x - s.x : x;
    double sy = c.y.relative ? y - s.y : y;
    double sz = c.z.relative ? z - s.z : z;
    settle(s, x, y, z);
    // The two view flags are always set and both angles are zero, so the client turns by nothing
    // and keeps its view. The stored yaw and pitch are left alone for the same reason.
    sv_fx_v763::send_position_to(*cmds.server, s, flags, sx, sy, sz, 0.0f, 0.0f);
    sv_chunks::chunks_send_center(*cmds.server, s);
  }
  textbuf::Buf line;
  textbuf::buf_append_text(line, "Teleported ");
  push_target(line, targets);
  textbuf::buf_append_text(line, " to ");
  sv_cmd_util::push_fixed6(line, x);
  textbuf::buf_append_text(line, ", ");
  sv_cmd_util::push_fixed6(line, y);
  textbuf::buf_append_text(line, ", ");
  sv_cmd_util::push_fixed6(line, z);
  sv_cmd_util::reply_buf(cmds, line);
  textbuf::buf_free(line);
  return static_cast<int32_t>(targets.len);
}

int32_t teleport_session(Cmds& cmds, const context::Ctx* ctx, const Targets& targets, exc::Exc& err) {
  Targets dest{};
  // Success guarantees at least one session, so taking entry 0 below is valid. If the argument
  // names several, the first one is the destination.
  if (!sv_cmd_util::resolve_targets(cmds, ctx, "destination", "No entity was found", dest, err)) return 0;
  const sv_state::Session& d = *session_of(dest, 0);
  // Copied before the loop because the destination may itself be in the target list; every target
  // gets the same place and view.
  const double x = d.x, y = d.y, z = d.z;
  const float yaw = d.yaw, pitch = d.pitch;
  for (uint64_t i = 0; i < targets.len; ++i) {
    sv_state::Session& s = *session_of(targets, i);
    s.yaw = yaw;
    s.pitch = pitch;
    settle(s, x, y, z);
    // Flags 0 makes all five values absolute, so the target also takes over the destination's
    // view. That is why yaw and pitch are stored above.
    sv_fx_v763::send_position_to(*cmds.server, s, 0, x, y, z, yaw, pitch);
    sv_chunks::chunks_send_center(*cmds.server, s);
  }
  textbuf::Buf line;
  textbuf::buf_append_text(line, "Teleported ");
  push_target(line, targets);
  textbuf::buf_append_text(line, " to ");
  sv_cmd_util::push_name(line, d);
  sv_cmd_util::reply_buf(cmds, line);
  textbuf::buf_free(line);
  return static_cast<int32_t>(targets.len);
}

int32_t apply_mode(Cmds& cmds, const Targets& targets, int32_t mode) {
  int32_t count = 0;
  for (uint64_t i = 0; i < targets.len; ++i) {
    sv_state::Session& s = *session_of(targets, i);
    // Skipped targets are not counted: with three targets of which one already has the mode, the
    // result is 2. If all have it, the result is 0 with no reply and no error.
    if (s.game_mode == mode) continue;
    // Stored before the sends, since neither send_game_mode nor show_mode is given the mode; they
    // get only the session.
    s.game_mode = mode;
    sv_fx_v763::send_game_mode(*cmds.server, s);  // abilities follow when written
    show_mode(cmds, s);
    ++count;
    std::string line;
    // The sender changing itself gets one line. For anyone else the target is told first and the
    // sender then gets a line naming that target, so a change of many players gives the sender one
    // line for each.
    if (&s == cmds.acting) {
      line = "Set own game mode to ";
      line += mode_label(mode);
      sv_cmd_util::reply_text(cmds, line);
    } else {
      line = "Your game mode has been updated to ";
      line += mode_label(mode);
      sv_send::send_system_chat(*cmds.server, s, line);
      line = "Set ";
      line += sv_state::session_name(s);
      line += "'s game mode to ";
      line += mode_label(mode);
      sv_cmd_util::reply_text(cmds, line);
    }
  }
  return count;
}

}  // namespace sv_cmd_player
