#include "protocol/sv_linger.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sv_linger {

namespace {

enum Drain { kQuiet, kMore, kEnded };

// Throws away up to `most` bytes of what the peer sent, without waiting.
// kEnded when the peer closed its side or the socket failed, kMore when
// `most` was reached, else kQuiet. On a TCP socket MSG_TRUNC drops the
// bytes without copying them; other sockets copy them into scratch.
Drain drain(int32_t fd, uint64_t most) {
  char scratch[16384];
  for (uint64_t dropped = 0; dropped < most;) {
    const ssize_t k = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC);
    if (k > 0) {
      dropped += static_cast<uint64_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kQuiet;
    return kEnded;
  }
  return kMore;
}

void close_now(int32_t fd) {
  drain(fd, kDiscardMax);
  ::close(fd);
}

void remove_at(Lingering& l, int32_t i) {
  l.count -= 1;
  l.fd[i] = l.fd[l.count];
  l.until[i] = l.until[l.count];
}

// Index of the socket that has lingered longest (the earliest end time).
int32_t oldest(const Lingering& l) {
  int32_t at = 0;
  for (int32_t i = 1; i < l.count; ++i) {
    if (l.until[i] < l.until[at]) at = i;
  }
  return at;
}

}  // namespace

void linger_add(Lingering& l, int32_t fd, int64_t now) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  if (drain(fd, kLingerBytesPerPass) == kEnded) {
    ::close(fd);
    return;
  }
  if (l.count == kLingerMax) {
    const int32_t at = oldest(l);
    close_now(l.fd[at]);
    remove_at(l, at);
  }
  l.fd[l.count] = fd;
  l.until[l.count] = now + kLingerMs;
  l.count += 1;
}

void linger_pass(Lingering& l, int64_t now) {
  for (int32_t i = 0; i < l.count;) {
    const Drain d = drain(l.fd[i], kLingerBytesPerPass);
    if (d == kEnded) {
      ::close(l.fd[i]);
    } else if (now >= l.until[i]) {
      close_now(l.fd[i]);
    } else {
      ++i;
      continue;
    }
    remove_at(l, i);
  }
}

void linger_wait(Lingering& l, int64_t timeout_ms) {
  if (l.count == 0 || timeout_ms <= 0) return;
  pollfd fds[kLingerMax];
  for (int32_t i = 0; i < l.count; ++i) fds[i] = pollfd{l.fd[i], POLLIN | POLLRDHUP, 0};
  ::poll(fds, static_cast<nfds_t>(l.count), static_cast<int>(timeout_ms));
}

void linger_free(Lingering& l) {
  for (int32_t i = 0; i < l.count; ++i) close_now(l.fd[i]);
  l.count = 0;
}

}  // namespace sv_linger
