// dd_signal: operating-system signals of the dedicated server.
//
// SIGINT, SIGTERM and SIGHUP stop the server the way the console's "stop"
// does: the handler only raises the console queue's stop counter (one
// lock-free atomic add), and the main thread's 20 ms poll then runs the
// normal shutdown, which saves everything and exits with 0. So a server
// whose standard input is closed (a service manager, a container) can be
// stopped without losing data.
//
// SIGPIPE and SIGXFSZ are ignored from the first line of main on, before
// anything is logged or written: a closed standard output, or a file that
// would grow past the file-size limit (ulimit -f), then makes that one write
// fail with an error (EPIPE, EFBIG) that its caller reports, instead of
// killing the server with every unsaved edit.
#pragma once

#include "server/dd_queue.h"

namespace dd_signal {

// Ignores SIGPIPE and SIGXFSZ. False when either could not be set. Safe to
// call more than once.
bool ignore_write_signals();

// Installs the stop handlers (and ignores the write signals as above); the
// queue must live until the process ends. False when a handler could not be
// installed.
bool signals_install(dd_queue::Queue& q);

}  // namespace dd_signal
