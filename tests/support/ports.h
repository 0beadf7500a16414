// Test helpers: the ports tests listen on.
//
// A test never listens on a port the system hands out (port 0): those come
// from the ephemeral range, which the outgoing connections of a busy
// machine, or of the tests running beside it, can fill. It picks a port
// outside that range instead, free a moment ago but not held, and since
// another program may still take it before the test listens, it listens
// through listen_on_a_free_port, which tries another port then.
// ServerProc does the same for the real binary at the level of the whole
// start.
#pragma once

#include <cstdint>
#include <functional>

namespace test_support {

// Ports tried in all when each is found taken.
constexpr int kListenTries = 8;

// A TCP port nothing listened on (on any address) a moment ago. It is taken
// at random from 10000 to 65535 outside the system's ephemeral range (where
// the machine's outgoing connections take theirs) and its reserved ports, so
// that a busy machine's connections cannot take it; from the ephemeral range
// (one the system gives) only when no port outside it was found free.
int free_port();

// Calls open(port) with ports from pick() (free_port; a test of this helper
// gives taken ones) until it returns anything but EADDRINUSE (0 once it
// listens, another errno for any other failure), at most kListenTries
// times; returns what the last call returned. `open` must leave nothing
// behind when it fails.
int listen_on_a_free_port(const std::function<int(int port)>& open,
                          const std::function<int()>& pick = free_port);

// A non-blocking listener on 127.0.0.1 at a free port (the server's own
// listener code, as the server opens it), for a test's loopback
// connections; false when none could be opened.
bool loopback_listener(int32_t& fd, uint16_t& port);

// A socket listening on every address at a free port (written back), held
// until closed: another program holding the port. -1 when none could be had.
int hold_free_port(int& port);

}  // namespace test_support
