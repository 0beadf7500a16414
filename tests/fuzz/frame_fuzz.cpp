// Feeds arbitrary byte streams to the frame reader through a socket pair, in
// chunks, as a peer would send them. The first input byte picks the framing
// mode, the chunk size and the poll gate. Every read must end in a code of
// the result list, and a packet handed out must lie inside its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "protocol/mc_codec.h"

namespace {

constexpr int32_t kThresholds[] = {-1, 0, 64, 256};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Reads packets until the wire has nothing more now; false once the
// connection would be closed.
bool read_all(mc_codec::Wire& w) {
  for (;;) {
    bytes::Bytes body;
    const mc_codec::Result r = mc_codec::wire_read_packet(w, body);
    check(r.code >= mc_codec::kOk && r.code <= mc_codec::kCodecFailed);
    if (r.code == mc_codec::kNoData) return true;
    if (r.code != mc_codec::kOk) return false;
    check(r.value >= 0);
    check(body.pos <= body.len && body.len == body.cap);
    if (body.len > 0) {
      volatile uint8_t last = body.data[body.len - 1];  // the view is readable
      (void)last;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const size_t chunk = 1 + ((flags >> 2) & 0x0F) * 16;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // One wire serves every input, so its buffers are allocated once, as they
  // are for a long-lived connection; only the socket and positions change.
  static mc_codec::Wire w = [] {
    mc_codec::Wire fresh;
    mc_codec::wire_open(fresh, mc_codec::Socket{});
    return fresh;
  }();
  w.sock.fd = sv[0];
  w.consumed = 0;
  w.filled = 0;
  mc_codec::wire_set_threshold(w, kThresholds[flags & 3]);
  mc_codec::wire_poll_gate(w, (flags & 0x40) != 0);

  bool open = true;
  for (size_t off = 1; off < size && open;) {
    const size_t n = size - off < chunk ? size - off : chunk;
    const ssize_t sent = ::send(sv[1], data + off, n, MSG_NOSIGNAL);
    if (sent <= 0) break;
    off += static_cast<size_t>(sent);
    open = read_all(w);
  }
  if (open) {
    ::shutdown(sv[1], SHUT_WR);
    bytes::Bytes body;
    mc_codec::Result r;
    do {
      r = mc_codec::wire_read_packet(w, body);
    } while (r.code == mc_codec::kOk);
    check(r.code != mc_codec::kNoData);
  }
  ::close(sv[0]);
  ::close(sv[1]);
  return 0;
}
