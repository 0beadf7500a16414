// Feeds arbitrary byte streams to the frame reader through a socket pair, in
// chunks, as a peer would send them. The first input byte picks the framing
// mode, the chunk size, the poll gate and whether each frame is peeked
// first (and every other one skipped). Every read must end in a code of the
// result list, and a packet handed out must lie inside its buffer; a peek
// consumes nothing, agrees with the read on the id, and refuses only what
// the read refuses.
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

// Peeks at the next frame and checks what the peek tells; with `skip`, a
// whole frame whose id shows is then dropped unread.
struct Peeked {
  int32_t code = mc_codec::kOk;
  int32_t id = -1;
  bool skipped = false;
};
Peeked peek(mc_codec::Wire& w, bool skip) {
  // A peek may receive more and may give back an emptied buffer (which
  // moves the read position to 0), but never takes a byte.
  const uint64_t unread = w.filled - w.consumed;
  const uint64_t inflated = mc_codec::wire_stat_inflated(w);
  mc_codec::Peek p;
  const mc_codec::Result r = mc_codec::wire_peek_frame(w, p);
  check(r.code >= mc_codec::kOk && r.code <= mc_codec::kCodecFailed);
  check(w.filled - w.consumed >= unread && mc_codec::wire_stat_inflated(w) == inflated);
  if (r.code != mc_codec::kOk) return {r.code, -1, false};
  check(p.id >= -1 && p.frame_bytes >= 2 && p.frame_bytes <= uint64_t(mc_codec::kMaxFrameIn) + 3);
  check(p.packet_bytes >= 1 && p.packet_bytes <= uint64_t(mc_codec::kMaxInflated));
  if (!skip || p.id < 0) return {r.code, p.id, false};
  const uint64_t consumed = w.consumed;
  mc_codec::wire_skip_frame(w, p);
  check(w.consumed == consumed + p.frame_bytes);
  return {r.code, p.id, true};
}

// Reads packets until the wire has nothing more now; false once the
// connection would be closed. `peeking`: each frame is peeked first, and
// every other one whose id shows is skipped.
bool read_all(mc_codec::Wire& w, bool peeking) {
  for (bool alternate = false;; alternate = !alternate) {
    Peeked seen;
    if (peeking) {
      seen = peek(w, alternate);
      if (seen.code == mc_codec::kNoData) return true;
      if (seen.skipped) continue;
    }
    bytes::Bytes body;
    const mc_codec::Result r = mc_codec::wire_read_packet(w, body);
    check(r.code >= mc_codec::kOk && r.code <= mc_codec::kCodecFailed);
    check(seen.code == mc_codec::kOk || r.code != mc_codec::kOk);  // a peek refuses only what a read refuses
    if (r.code == mc_codec::kNoData) return true;
    if (r.code != mc_codec::kOk) return false;
    check(r.value >= 0);
    check(seen.id < 0 || seen.id == r.value);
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
    open = read_all(w, (flags & 0x80) != 0);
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
