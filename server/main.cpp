// rozede-server: the dedicated server's entry point and its main thread.
#include "server/dd_log.h"
#include "server/dd_start.h"

namespace {

// Starts the server thread on the prepared settings and waits until it
// listens. The network host is not part of this build yet, so the start
// fails and the process ends on the failed-start path.
bool host_start(dd_start::Startup& st) {
  (void)st;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  dd_start::Startup st;
  int code = dd_start::start_up(argc, argv, nullptr, st);
  if (code != dd_start::kContinue) return code;
  if (!host_start(st)) {
    dd_log::emit(dd_log::kError, "Failed to start the server (port in use or world unreadable)");
    return dd_start::kExitFailed;
  }
  dd_start::log_done(st.start_ns);
  return dd_start::kExitStopped;
}
