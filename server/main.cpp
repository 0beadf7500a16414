// rozede-server: the dedicated server's entry point and its main thread.
#include "server/dd_heap.h"
#include "server/dd_log.h"
#include "server/dd_queue.h"
#include "server/dd_serve.h"
#include "server/dd_signal.h"
#include "server/dd_start.h"
#include "server/sv_host.h"

int main(int argc, char** argv) {
  // Before the first log line or file write: a write past the file-size
  // limit or into a closed pipe fails with an error instead of a signal.
  dd_signal::ignore_write_signals();
  // Before any thread starts: blocks freed by a save go back to the system
  // instead of staying in the save thread's heap.
  dd_heap::heap_pin_thresholds();
  // The console queue and the start-up record (settings text, configuration)
  // live for the whole process (the console thread is never joined); held
  // here so they stay reachable on every exit path.
  static dd_queue::Queue* const queue = dd_queue::queue_new();
  if (queue == nullptr) return dd_start::kExitFailed;
  static dd_start::Startup st;
  int code = dd_start::start_up(argc, argv, queue, st);
  if (code != dd_start::kContinue) return code;
  sv_host::Host host = sv_host::host_new();
  if (!dd_serve::serve_start(host, st, *queue)) {
    dd_log::emit(dd_log::kError, "Failed to start the server (port in use or world unreadable)");
    return dd_start::kExitFailed;
  }
  dd_start::log_done(st.start_ns);
  return dd_serve::serve_until_stop(host, *queue);
}
