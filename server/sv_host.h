// sv_host: starting and stopping a server on its own thread.
//
// The host builds the server record, runs one setup callback on it (on the
// calling thread, before the server thread exists), starts the server thread
// ("svis") and waits until the server listens; later it stops the thread and
// destroys the record. The host handle is owned by its caller and owns the
// record. The dedicated shell uses host_start_cfg; host_start is a smaller
// entry for embedding the server in another program.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string_view>

#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_host {

constexpr int32_t kDefaultBiome = 39;      // "plains"
constexpr int64_t kStartWaitMs = 5000;
constexpr int64_t kStartPollMs = 2;

struct Host {
  sv_core::Server* server = nullptr;  // owned once started
  pthread_t thread{};
  uint8_t started = 0;
  // Set by host_stop: why the stopped server's listener could not be
  // opened (an errno, sv_core::Server::listen_err); 0 when it was opened.
  int32_t listen_err = 0;
};

// Runs on the record after it is built and before the server thread starts.
using SetupHook = void (*)(sv_core::Server& server);

Host host_new();
void setup_none(sv_core::Server& server);

// Builds the protocol 763 version record, the world (the saved world in `world_folder` when it is not empty,
// else superflat) and the server record from a copy of `config`, runs
// `setup`, starts the server thread and waits up to 5000 ms for the
// listener. False when the catalogue lacks protocol 763, the saved world
// cannot be opened, memory runs out,
// the thread cannot start, the listener fails or the wait times out; after a
// time-out the host stays started with the thread still running.
bool host_start_cfg(Host& h, uint16_t port, const sv_state::Config& config, std::string_view world_folder,
                    SetupHook setup);
// Embedding entry: the default configuration with the view distance, game
// mode and operator list replaced.
bool host_start(Host& h, uint16_t port, int32_t view_distance, int32_t game_mode, std::string_view world_folder,
                std::string_view ops);
// When started: requests the stop, joins the server thread (which saves
// and closes everything), keeps the record's listen_err, destroys the
// record and clears started. False
// when the server thread's final save did not write everything (its WARN
// lines say what); true otherwise, also when nothing was started.
bool host_stop(Host& h);

// Status block readers (whatever the slot holds at that moment).
int64_t host_port(const Host& h);
int64_t host_online(const Host& h);
int64_t host_ticks(const Host& h);
int64_t host_avg_us(const Host& h);
int64_t host_tps_x100(const Host& h);
bool host_failed(const Host& h);

// The server thread's body (the record is its argument).
void* server_main(void* server);

}  // namespace sv_host
