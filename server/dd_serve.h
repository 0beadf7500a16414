// dd_serve: the main thread's life once start-up is done: starting the
// server through the host, the console thread, the 20 ms wait for a stop,
// and the shutdown.
//
// The main thread never touches game state: it only reads the console
// queue's stop counter and the status block's failed slot while it waits,
// and writes the stop request at shutdown.
#pragma once

#include "server/dd_queue.h"
#include "server/dd_start.h"
#include "server/sv_host.h"

namespace dd_serve {

constexpr int64_t kPollMs = 20;

// Installs the stop signals, starts the server (setup: the console phase)
// and then the console thread. False when the server did not start; a
// server thread that was started by then has been stopped and joined and
// the record destroyed (the host is back to new but for its listen_err),
// and the caller ends the process at once, without the shutdown steps. A
// listener that could not be opened is logged here first, as the ERROR
// "Could not listen on ADDRESS:PORT: REASON" (dd_start::log_listen_failed).
bool serve_start(sv_host::Host& host, const dd_start::Startup& st, dd_queue::Queue& queue);

// Waits in 20 ms steps until a stop is requested (exit code 0) or the
// server thread reports failure (exit code 1), then shuts down: "Stopping
// server", stop and join the server thread (which saves and closes
// everything), destroy the record, "Saved and stopped", file logging off.
// When the final save did not write everything, the last line is the ERROR
// "Stopped, but could not save the game completely: see the lines above"
// instead and the exit code is 1. Returns the exit code.
int serve_until_stop(sv_host::Host& host, dd_queue::Queue& queue);

}  // namespace dd_serve
