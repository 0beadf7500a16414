// Host: builds the record, runs the server thread, and hands its end back.
#include "server/sv_host.h"

#include <string>

#include "commands/sv_cmds.h"
#include "play/sv_ent_v763.h"
#include "play/sv_join_v763.h"
#include "protocol/mc_versions.h"
#include "world/sv_flat.h"
#include "world/sv_save.h"

namespace sv_host {

namespace {

// An empty folder keeps the superflat source built first. Otherwise that source is freed before
// the saved world is opened into the same record, and the result is whether that opening worked.
bool build_world(const mc_version::Version& version, std::string_view world_folder, sv_world::World& world) {
  sv_flat::flat_source_new(world, version, kDefaultBiome);
  if (world_folder.empty()) return true;
  sv_world::world_free(world);
  return sv_save::save_source_open(version, world_folder, kDefaultBiome, world);
}

// Polls only the status block, the one part of the record other threads may read while the server
// thread runs. The deadline is tested before the flags, so a listener that opens during the last
// sleep still counts as timed out.
bool wait_listening(const sv_core::Server& s) {
  int64_t t0 = sv_core::now_ms();
  for (;;) {
    if (sv_core::now_ms() - t0 >= kStartWaitMs) return false;
    if (sv_state::shared_get(*s.shared, sv_state::kListening) != 0) return true;
    if (sv_state::shared_get(*s.shared, sv_state::kFailed) != 0) return false;
    sv_core::sleep_ms(kStartPollMs);
  }
}

// A saved world's clock goes on from the time its level.dat recorded, so a
// save never rolls it back.
void seed_time(sv_core::Server& s, std::string_view world_folder) {
  // Runs before the server thread exists, so plain writes are enough. A time that level.dat lacks
  // leaves the record's own start value, such as 6000 for the time of day.
  sv_save::LevelInfo info;
  if (world_folder.empty() || !sv_save::read_level(world_folder, info)) return;
  if (info.has_time) s.world_age = info.time;
  if (info.has_day_time) s.day_time = info.day_time;
}

// A start that fails before the thread exists leaves nothing behind.
bool abandon(Host& h) {
  // Clearing the pointer makes the status readers return 0 again; started is still 0, so a later
  // host_stop does nothing.
  sv_core::server_destroy(h.server);
  h.server = nullptr;
  return false;
}

int64_t slot(const Host& h, int index) {
  return h.server == nullptr ? 0 : sv_state::shared_get(*h.server->shared, index);
}

}  // namespace

Host host_new() { return Host{}; }

void setup_none(sv_core::Server&) {}

void* server_main(void* server) {
  ::pthread_setname_np(::pthread_self(), "svis");
  // The result code travels inside the thread's pointer-sized return value, and host_stop casts it
  // back after the join.
  int64_t rc = sv_core::server_thread_main(*static_cast<sv_core::Server*>(server));
  return reinterpret_cast<void*>(static_cast<intptr_t>(rc));
}

bool host_start_cfg(Host& h, uint16_t port, const sv_state::Config& config, std::string_view world_folder,
                    SetupHook setup) {
  mc_version::Version version;
  mc_version::version_empty(version);
  if (!mc_versions::version_by_protocol(sv_core::kProtocol, version)) return false;
  if (!sv_cmds::levels_complete()) return false;  // every root command needs a permission level
  sv_world::World world;
  if (!build_world(version, world_folder, world)) return false;
  bool ok = false;
  sv_core::Server record = sv_core::server_new(config, version, world, sv_join_v763::join_send, ok);
  sv_core::Server* s = ok ? sv_core::server_box(static_cast<sv_core::Server&&>(record)) : nullptr;
  if (s == nullptr) {
    // server_free leaves the world source alone, so it has to be released separately here.
    sv_world::world_free(record.world);
    sv_core::server_free(record);
    return false;
  }
  // From here the handle owns the boxed record, and failures before the thread exists go through
  // abandon.
  h.server = s;
  seed_time(*s, world_folder);
  sv_ent_v763::ops_v763(s->entities.sinks);
  s->entities.loot = sv_ent_v763::loot_v763;
  if (!textbuf::buf_append_text(s->world_folder, world_folder)) return abandon(h);
  setup(*s);
  // The thread's only argument is the record, so the port must be in the status block before the
  // thread is created.
  sv_state::shared_set(*s->shared, sv_state::kReqPort, port);
  if (::pthread_create(&h.thread, nullptr, server_main, s) != 0) return abandon(h);
  // Set before the wait: when that returns false the thread still has to be joined and the record
  // destroyed, which host_stop does only for a started host.
  h.started = 1;
  return wait_listening(*s);
}

bool host_start(Host& h, uint16_t port, int32_t view_distance, int32_t game_mode, std::string_view world_folder,
                std::string_view ops) {
  sv_state::Config config = sv_state::config_default();
  config.view_distance = view_distance;
  config.game_mode = game_mode;
  config.ops_list = ops;
  return host_start_cfg(h, port, config, world_folder, setup_none);
}

bool host_stop(Host& h) {
  if (!h.started) return true;
  sv_state::shared_set(*h.server->shared, sv_state::kStopRequest, 1);
  void* rc = nullptr;
  ::pthread_join(h.thread, &rc);
  // Read after the join, when the server thread can no longer write it, and before the record is
  // destroyed.
  h.listen_err = h.server->listen_err;
  sv_core::server_destroy(h.server);
  h.server = nullptr;
  h.started = 0;
  // A listener that failed to open also gives true, since nothing ran that needed saving.
  return reinterpret_cast<intptr_t>(rc) != sv_core::kThreadSaveFailed;
}

int64_t host_port(const Host& h) { return slot(h, sv_state::kBoundPort); }
int64_t host_online(const Host& h) { return slot(h, sv_state::kOnline); }
int64_t host_ticks(const Host& h) { return slot(h, sv_state::kTicks); }
int64_t host_avg_us(const Host& h) { return slot(h, sv_state::kAvgTickUs); }
int64_t host_tps_x100(const Host& h) { return slot(h, sv_state::kTpsX100); }
bool host_failed(const Host& h) { return slot(h, sv_state::kFailed) != 0; }

}  // namespace sv_host
