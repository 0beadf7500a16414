// sv_linger: the last moments of connections the server has hung up on.
//
// Closing a TCP socket while the peer's bytes sit unread in it, or arrive
// after it, makes the system answer with a reset; a client that is still
// sending (a game client sends its movement every tick, a flooder keeps
// writing) then sees its next write fail and drops the connection, often
// before it has read the bytes that were on their way: the kick's text is
// lost. So a hung-up socket is not closed at once. Its write side is shut
// (the peer reads what was written, then the end of the stream), and it
// waits here while whatever the peer still sends is thrown away unread,
// until the peer closes its side, the socket fails, or kLingerMs pass;
// only then is it closed. A client that reads its goodbye closes within a
// few milliseconds.
//
// The work is bounded: each pass throws away at most kLingerBytesPerPass of
// one socket's input, never waits, and at most kLingerMax sockets linger; a
// socket that finds the table full takes the place of the one that has
// lingered longest, which is closed at once (after throwing away up to
// kDiscardMax of its input, as every close here does).
//
// The table is a plain record owned by the server record; only the server
// thread touches it. Failures of the calls on a lingering socket only end
// its lingering.
#pragma once

#include <cstdint>

namespace sv_linger {

constexpr int kLingerMax = 64;
constexpr int64_t kLingerMs = 2000;
constexpr uint64_t kLingerBytesPerPass = 65536;
// Input thrown away before a socket is closed for good: what a peer sent
// that nobody will read. Left in the socket it would make the close a
// reset; a peer that keeps more than this in flight gets the reset.
constexpr uint64_t kDiscardMax = 1048576;

struct Lingering {
  int32_t fd[kLingerMax];
  int64_t until[kLingerMax];  // monotonic ms after which the socket is closed
  int32_t count = 0;
};

// Shuts the write side of the connected socket fd (what was written goes
// out first), throws away what its peer sent so far, and keeps it until
// the peer ends it or now + kLingerMs. fd < 0 is ignored. The table then
// owns fd.
void linger_add(Lingering& l, int32_t fd, int64_t now);
// One pass: throws away what each socket received since the last pass (at
// most kLingerBytesPerPass each) and closes those whose peer has closed,
// that failed, or whose time is up at now. Never waits.
void linger_pass(Lingering& l, int64_t now);
// For the stop: waits at most timeout_ms for any lingering socket to
// receive something or be ended by its peer (returns at once when none
// lingers); the next pass then handles it.
void linger_wait(Lingering& l, int64_t timeout_ms);
// Closes every socket at once (a record freed without the stop).
void linger_free(Lingering& l);

}  // namespace sv_linger
