// The main thread after start-up: wait for a stop, then stop the server
// and turn how its final save ended into the exit code.
#include "server/dd_serve.h"

#include "server/dd_console.h"
#include "server/dd_log.h"
#include "server/dd_phase.h"
#include "server/dd_signal.h"

namespace dd_serve {

bool serve_start(sv_host::Host& host, const dd_start::Startup& st, dd_queue::Queue& queue) {
  dd_signal::signals_install(queue);
  if (!sv_host::host_start_cfg(host, st.port, st.cfg, st.world_folder, dd_phase::dedi_setup)) {
    // A thread that did start (its listener failed, or it is late) is
    // joined before the process ends: none outlives main. The join makes
    // the listener's cause readable here.
    sv_host::host_stop(host);
    if (host.listen_err != 0) dd_start::log_listen_failed(st.cfg, st.port, host.listen_err);
    return false;
  }
  dd_console::console_start(queue);  // without a console the server still runs
  return true;
}

int serve_until_stop(sv_host::Host& host, dd_queue::Queue& queue) {
  int code = dd_start::kExitStopped;
  for (;;) {
    sv_core::sleep_ms(kPollMs);
    if (dd_queue::stop_requested(queue)) break;
    if (sv_host::host_failed(host)) {
      dd_log::emit(dd_log::kError, "The server thread failed");
      code = dd_start::kExitFailed;
      break;
    }
  }
  dd_log::emit(dd_log::kInfo, "Stopping server");
  if (sv_host::host_stop(host)) {
    dd_log::emit(dd_log::kInfo, "Saved and stopped");
  } else {
    dd_log::emit(dd_log::kError, "Stopped, but could not save the game completely: see the lines above");
    code = dd_start::kExitFailed;
  }
  dd_log::log_close();
  return code;
}

}  // namespace dd_serve
