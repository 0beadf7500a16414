// dd_signal: operating-system signals of the dedicated server.
//
// SIGINT, SIGTERM and SIGHUP stop the server the way the console's "stop"
// does: the handler only raises the console queue's stop counter (one
// lock-free atomic add), and the main thread's 20 ms poll then runs the
// normal shutdown, which saves everything and exits with 0. So a server
// whose standard input is closed (a service manager, a container) can be
// stopped without losing data. SIGPIPE is ignored, so a closed standard
// output never kills the server before it saves.
#pragma once

#include "server/dd_queue.h"

namespace dd_signal {

// Installs the handlers; the queue must live until the process ends. False
// when a handler could not be installed.
bool signals_install(dd_queue::Queue& q);

}  // namespace dd_signal
