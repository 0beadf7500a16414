#include "server/sv_core.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "commands/sv_cmd_state.h"
#include "commands/sv_cmds.h"
#include "play/ent_phase.h"
#include "play/sv_play.h"
#include "play/sv_player_io.h"
#include "play/sv_window.h"
#include "protocol/mc_codec.h"
#include "protocol/sv_login.h"
#include "protocol/sv_net.h"
#include "server/dd_log.h"
#include "server/sv_persist.h"
#include "world/sv_chunks.h"

namespace sv_core {

namespace {

struct CorePhase {
  std::string_view name;
  sv_phase::PhaseFn fn;
};

constexpr CorePhase kCorePhases[] = {
    {"net_in", phase_net_in},     {"time", phase_time},         {"keepalive", phase_keepalive},
    {"entities", ent_phase::entities_phase}, {"chunks", phase_chunks}, {"autosave", phase_autosave},
    {"reap", phase_reap},
};


void warn_overload(int64_t behind, int64_t skipped) {
  textbuf::Buf msg;
  if (sv_clock::clock_overload_message(msg, behind, skipped)) {
    dd_log::write_all(STDERR_FILENO, msg.data, msg.len);
    const uint8_t nl = '\n';
    dd_log::write_all(STDERR_FILENO, &nl, 1);
  }
  textbuf::buf_free(msg);
}

// Notes the loop's work since `from` (monotonic ns) in the tick clock;
// returns the time now.
int64_t note_loop_work(Server& s, int64_t from) {
  const int64_t at = now_ns();
  sv_clock::clock_loop_work(s.clock, (at - from) / 1000);
  return at;
}

template <typename Fn>
void each_live(Server& s, Fn fn) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    if (sv_state::session_live(s.sessions[i])) fn(s.sessions[i]);
  }
}

}  // namespace

int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t now_ms() { return now_ns() / 1000000; }

void sleep_ms(int64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

Server server_new(const sv_state::Config& config, const mc_version::Version& version, const sv_world::World& world,
                  JoinSender join, bool& ok) {
  Server s;
  s.sessions = new (std::nothrow) sv_state::Session[sv_state::kSessions];
  s.waiting = new (std::nothrow) sv_state::Session[sv_admit::kWaiting];
  s.waiting_events = ::epoll_create1(EPOLL_CLOEXEC);
  ok = s.sessions != nullptr && s.waiting != nullptr && s.waiting_events >= 0;
  version.ops.registry(s.registry);
  if (ok) {
    for (int i = 0; i < sv_state::kSessions; ++i) sv_state::session_empty(s.sessions[i]);
    for (int i = 0; i < sv_admit::kWaiting; ++i) sv_state::session_empty(s.waiting[i]);
  }
  sv_phase::phases_new(s.phases);
  for (const CorePhase& p : kCorePhases) sv_phase::phases_add(s.phases, p.name, p.fn);
  s.config = config;
  s.version = version;
  sv_clock::clock_new(s.clock, 0);
  s.world = world;
  ok = sv_chunk_enc::chunk_enc_new(s.chunk_enc, static_cast<uint32_t>(s.registry.biome_count)) && ok;
  s.shared = sv_state::shared_new();
  ok = s.shared != nullptr && ok;
  uint64_t sections = static_cast<uint64_t>(sv_world::world_sections(world));
  ok = sv_world::column_new(s.column, sections) && ok;
  s.join_sender = join;
  s.compressor = mc_codec::compressor_new();
  ok = s.compressor != nullptr && ok;
  ok = sv_edits::edits_new(s.edits) && ok;
  ok = sv_peek::peek_new(s.peek, sections) && ok;
  ok = ent_table::table_new(s.entities, s.registry, config.max_players) && ok;
  s.hooks = CommandHooks{sv_cmds::cmds_execute, sv_cmds::cmds_send_declare, sv_cmds::cmds_tab};
  return s;
}

Server* server_box(Server&& record) { return new (std::nothrow) Server(static_cast<Server&&>(record)); }

void server_free(Server& s) {
  sv_persist::persist_save_drop(s);
  sv_framer::framer_free(s.framer);
  s.framer = nullptr;
  // Every file job still queued runs first: a leave's file is never lost.
  sv_player_io::io_free(s.player_io);
  s.player_io = nullptr;
  sv_chunk_enc::chunk_enc_free(s.chunk_enc);
  sv_world::column_free(s.column);
  sv_peek::peek_free(s.peek);
  // Slots still holding a connection (a record freed without the shutdown
  // drop) give back their socket, buffers and sent-column table.
  for (int i = 0; s.sessions != nullptr && i < sv_state::kSessions; ++i) {
    mc_codec::wire_close(s.sessions[i].wire);
    sv_state::session_reset(s.sessions[i]);
  }
  delete[] s.sessions;
  s.sessions = nullptr;
  for (int i = 0; s.waiting != nullptr && i < sv_admit::kWaiting; ++i) {
    mc_codec::wire_close(s.waiting[i].wire);
    sv_state::session_reset(s.waiting[i]);
  }
  delete[] s.waiting;
  s.waiting = nullptr;
  if (s.waiting_events >= 0) ::close(s.waiting_events);
  s.waiting_events = -1;
  sv_net::leaving_free(s.leaving);
  sv_linger::linger_free(s.lingering);
  sv_admit::admit_free(s.admit);
  mc_codec::compressor_free(s.compressor);
  s.compressor = nullptr;
  textbuf::buf_free(s.flat_cache);
  sv_frames::cache_free(s.frames);
  textbuf::buf_free(s.login_codec);
  textbuf::buf_free(s.login_codec_z);
  textbuf::buf_free(s.world_folder);
  sv_edits::edits_free(s.edits);
  ent_table::table_free(s.entities);
  sv_state::shared_free(s.shared);
  s.shared = nullptr;
}

void server_destroy(Server* s) {
  if (s == nullptr) return;
  if (s->cmds != nullptr) {
    sv_cmd_state::cmds_free(s->cmds);
    s->cmds = nullptr;
  }
  sv_world::world_free(s->world);
  server_free(*s);
  delete s;
}

bool server_start(Server& s, uint16_t port) {
  int32_t fd = -1;
  uint16_t bound = 0;
  int err = 0;
  if (!sv_net::listener_open(s.config.bind_address, port, fd, bound, &err)) {
    s.listener = -1;
    s.listener_port = 0;
    s.listen_err = err != 0 ? err : EIO;
    sv_state::shared_set(*s.shared, sv_state::kFailed, 1);
    return false;
  }
  s.listener = fd;
  s.listener_port = bound;
  s.listen_err = 0;
  if (s.framer == nullptr) s.framer = sv_framer::framer_new(sv_framer::kWorkers);
  if (s.player_io == nullptr) s.player_io = sv_player_io::io_new();
  sv_state::shared_set(*s.shared, sv_state::kBoundPort, bound);
  sv_state::shared_set(*s.shared, sv_state::kListening, 1);
  return true;
}

bool server_run(Server& s) {
  sv_clock::clock_new(s.clock, now_ms());
  bool accept_now = true;
  while (sv_state::shared_get(*s.shared, sv_state::kStopRequest) == 0) {
    const bool more = server_pass(s, now_ms(), accept_now);
    accept_now = sv_net::net_wait(s, more ? 0 : sv_clock::clock_wait_ms(s.clock, now_ms()));
  }
  // The final save writes the files of the players in the game here while
  // the workers may still run jobs, but none for those files: each of these
  // players joined only once his load had run, and with it every earlier
  // job of his file; and no job for his file is handed over while he is in
  // a slot (a save writes no kept leave of his then), as that takes another
  // session of his leaving or logging in, which the login refuses while he
  // is in the game (his name is taken) and otherwise lets join only once
  // his closing session is reaped, its last read done (a leave whose read
  // goes on is written by its reap below).
  const bool saved = sv_persist::persist_save_all(s);
  sv_net::net_drop_all(s, "Server closed");
  sv_net::net_files_drain(s);
  // Leaves whose write failed, these last ones included, get a last try.
  const bool left = sv_persist::persist_stop_leaves(s);
  sv_net::listener_close(s.listener);
  s.listener = -1;
  publish(s);
  return saved && left;
}

bool server_pass(Server& s, int64_t now, bool accept) {
  int64_t busy_from = now_ns();
  s.now = now;
  if (accept) sv_net::net_accept_all(s, now);
  sv_net::net_files(s, now);
  const bool more = sv_net::net_pump_pre(s, now);
  sv_net::net_reap(s);
  if (sv_clock::clock_due(s.clock, now)) {
    // The tick counts what this pass did before it, and runs at the time
    // it starts: a long login or leave above makes it later, not earlier.
    busy_from = note_loop_work(s, busy_from);
    now = busy_from / 1000000;
    s.now = now;
    run_tick(s, now);
    busy_from = now_ns();
  }
  sv_net::net_flush(s, now);
  note_loop_work(s, busy_from);
  return more;
}

void run_tick(Server& s, int64_t now) {
  int64_t behind = 0, skipped = 0;
  if (sv_clock::clock_overload_check(s.clock, now, behind, skipped)) warn_overload(behind, skipped);
  int64_t start = now_ns();
  sv_phase::phases_run(s.phases, s);
  int64_t duration_us = (now_ns() - start) / 1000;
  s.last_tick_us = duration_us;
  sv_clock::clock_tick_done(s.clock, duration_us);
  s.ticks += 1;
  publish(s);
}

void publish(Server& s) {
  sv_state::shared_set(*s.shared, sv_state::kOnline, sv_login::players_live(s));
  sv_state::shared_set(*s.shared, sv_state::kTicks, static_cast<int64_t>(s.clock.ticks_done));
  sv_state::shared_set(*s.shared, sv_state::kAvgTickUs, static_cast<int64_t>(sv_clock::clock_avg_us(s.clock)));
  sv_state::shared_set(*s.shared, sv_state::kTpsX100, static_cast<int64_t>(sv_clock::clock_tps_x100(s.clock)));
}

int64_t server_thread_main(Server& s) {
  uint16_t port = static_cast<uint16_t>(sv_state::shared_get(*s.shared, sv_state::kReqPort));
  if (!server_start(s, port)) return kThreadStartFailed;
  return server_run(s) ? kThreadSaved : kThreadSaveFailed;
}

// Requests that waited for the budget run before anything newer is read;
// the clicks read are answered once, with the inventory as the packets left it.
void phase_net_in(Server& s) {
  sv_play::play_requests_all(s);
  sv_net::net_pump_play(s, s.now);
  sv_window::window_answer_all(s);
}

bool time_advance(Server& s) {
  // A day time set from the console may be near the top of the range: wrap
  // instead of overflowing.
  s.world_age = static_cast<int64_t>(static_cast<uint64_t>(s.world_age) + 1);
  s.day_time = static_cast<int64_t>(static_cast<uint64_t>(s.day_time) + 1);
  return s.clock.ticks_done % kTimeEvery == 0;
}

void phase_time(Server& s) {
  if (time_advance(s)) sv_play::play_time_all(s);
}

void phase_keepalive(Server& s) {
  each_live(s, [&s](sv_state::Session& p) { sv_play::play_keepalive(s, p, s.now); });
}

void phase_chunks(Server& s) {
  if (s.ticks % sv_chunks::kPruneEvery == 0) sv_chunks::frames_prune(s);
  sv_chunks::chunks_stream_all(s);
}

void phase_autosave(Server& s) {
  sv_persist::persist_save_poll(s);
  uint64_t done = s.clock.ticks_done;
  if (done < static_cast<uint64_t>(s.next_autosave)) return;
  if (sv_persist::persist_save_busy(s)) return;  // due again once the save in flight is settled
  sv_persist::persist_save_begin(s, nullptr);
  s.next_autosave = static_cast<int64_t>(done) + kAutosaveEvery;
}

void phase_reap(Server& s) {
  sv_net::net_reap(s);
  sv_linger::linger_pass(s.lingering, s.now);
  sv_admit::admit_release(s.admit, s.now);
}

}  // namespace sv_core
