// Signal dispositions of the server: stop requests raise the queue's counter,
// write signals are ignored so that failed writes come back as errors.
#include "server/dd_signal.h"

#include <signal.h>

#include <atomic>

namespace dd_signal {

namespace {

// The queue the handlers stop. A signal handler can reach nothing else, so
// this is the one place it is kept; it is set once, before any handler is
// installed.
std::atomic<dd_queue::Queue*> g_queue{nullptr};

void on_stop_signal(int) {
  dd_queue::Queue* q = g_queue.load();
  if (q != nullptr) dd_queue::stop_request(*q);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

}  // namespace

bool ignore_write_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  bool ok = true;
  for (int sig : kWriteSignals) ok = ::sigaction(sig, &ignore, nullptr) == 0 && ok;
  return ok;
}

bool signals_install(dd_queue::Queue& q) {
  g_queue.store(&q);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = true;
  for (int sig : kStopSignals) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
  return ignore_write_signals() && ok;
}

}  // namespace dd_signal
