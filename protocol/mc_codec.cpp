// Packet framing over a non-blocking socket.
//
// The receive buffer is one block: bytes [consumed, filled) are received and
// not yet framed. A read peeks the length prefix, waits (across calls) until
// the whole frame is buffered, then consumes it and hands out a view into
// the buffer, or into the inflate buffer for a compressed frame. The buffer
// is compacted only when a receive needs room, so many small frames arrive
// in one system call and are framed without copying.
//
// Every size that comes from the peer is checked against its limit before
// anything is allocated for it: the frame length before the frame is
// buffered, the declared data length before the inflate buffer grows, and
// the decoder runs with that declared length as its output limit.
//
// A send builds the whole frame in the wire's frame buffer (compressing
// through the deflate buffer), checks that its length fits the 3-byte
// prefix, enciphers it when the cipher is on and appends it to the output
// queue; an open wire writes the queue at once, a corked one when its owner
// flushes, so the frames of a whole tick leave in one write. The queue is
// one block whose written front is skipped by an offset and dropped when
// the queue empties or when the next frame would otherwise make it grow.
#include "protocol/mc_codec.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/deflate.h"

namespace mc_codec {

struct Compressor {
  deflate::Encoder encoder;
};

namespace {

constexpr uint8_t kVarPayload = 0x7F;
constexpr uint8_t kVarMore = 0x80;
constexpr uint64_t kFrameSlack = 16;  // room for the prefixes of a frame

void poll_writable(void*, int32_t fd, int32_t ms) {
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, ms);
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Receives once into the free space after `filled`, at most `most` bytes:
// kOk with the byte count, or kClosed, kNoData (would block, timed out) or
// kIoError.
Result receive_once(Wire& w, uint64_t most = UINT64_MAX) {
  for (;;) {
    const uint64_t offered = w.recv_cap - w.filled < most ? w.recv_cap - w.filled : most;
    const ssize_t got = ::recv(w.sock.fd, w.recv_data + w.filled, offered, 0);
    if (got > 0) {
      w.drained = w.read_once && static_cast<uint64_t>(got) < offered;
      return {kOk, got};
    }
    if (got == 0) return {kClosed, 0};
    const int err = errno;
    if (err == EINTR) continue;
    w.sock.last_error = -err;
    return {would_block(err) || err == ETIMEDOUT ? kNoData : kIoError, 0};
  }
}

// Zero-time-out readiness test; a failing test lets the receive be tried.
bool readable_now(const Wire& w) {
  pollfd p{w.sock.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// The received frame as a read view.
bytes::Bytes frame_view(const Wire& w, uint64_t start, uint64_t len) {
  bytes::Bytes v;
  v.data = w.recv_data + start;
  v.cap = v.len = len;
  return v;
}

// Reads the packet id at the view's position: the result of a read.
Result take_packet_id(bytes::Bytes& body) {
  const auto id = bytes::get_varint(body);
  if (id.code != bytes::kOk || id.value < 0) return {kMalformed, 0};
  return {kOk, id.value};
}

// Decompresses the rest of the frame view into the inflate buffer, which
// must then hold exactly `size` bytes (size > 0, already within limits).
int32_t inflate_exact(Wire& w, const bytes::Bytes& rest, uint64_t size) {
  w.inflated.len = 0;
  if (!textbuf::buf_reserve(w.inflated, static_cast<size_t>(size))) return kTooLarge;
  const auto r = deflate::zlib_decompress_limited(rest.data + rest.pos, bytes::bytes_remaining(rest),
                                                  size, w.inflated);
  if (r.status != deflate::kOk || r.value != size) return kCodecFailed;
  return kOk;
}

// The frame (after its prefix) of a threshold-mode wire: data length, then
// the packet plain or compressed.
Result read_compressed_frame(Wire& w, bytes::Bytes& frame, bytes::Bytes& out_body) {
  const auto data_len = bytes::get_varint(frame);
  if (data_len.code != bytes::kOk || data_len.value < 0) return {kMalformed, 0};
  if (data_len.value == 0) {
    out_body = std::move(frame);
    return take_packet_id(out_body);
  }
  if (data_len.value > kMaxInflated) return {kTooLarge, 0};
  const auto size = static_cast<uint64_t>(data_len.value);
  if (bytes::bytes_remaining(frame) > deflated_bound(size)) return {kMalformed, 0};
  const int32_t code = inflate_exact(w, frame, size);
  if (code != kOk) return {code, 0};
  w.compressed_frames += 1;
  w.bytes_inflated += size;
  out_body = bytes::Bytes{};
  out_body.data = w.inflated.data;
  out_body.cap = out_body.len = size;
  return take_packet_id(out_body);
}

// One send of up to n bytes: the count (> 0), 0 when the socket would
// block, -1 when it failed (the error goes to the socket record).
int64_t send_some(Socket& s, const uint8_t* p, uint64_t n) {
  for (;;) {
    const ssize_t k = ::send(s.fd, p, n, MSG_NOSIGNAL);
    if (k > 0) return k;
    if (k == 0) return -1;
    const int err = errno;
    if (err == EINTR) continue;
    s.last_error = -err;
    return would_block(err) ? 0 : -1;
  }
}

// Drops the written front of the queue; a drained queue gives back a block
// grown past kQueueKeep.
void queue_took(Wire& w, uint64_t n) {
  w.out_head += n;
  w.bytes_sent += n;
  if (w.out_head < w.out.len) return;
  w.out.len = 0;
  w.out_head = 0;
  if (w.out.cap > kQueueKeep) textbuf::buf_free(w.out);
}

// The queue is dropped for good: the stream it belongs to is broken.
Result queue_fail(Wire& w, int32_t code) {
  w.out_failed = true;
  textbuf::buf_free(w.out);
  w.out_head = 0;
  return {code, 0};
}

// Appends n bytes to the queue, first dropping its written front when that
// saves growing it. kTooLarge (the wire failed) past kMaxQueued or when the
// queue cannot grow.
int32_t enqueue(Wire& w, const uint8_t* p, uint64_t n) {
  const uint64_t pending = w.out.len - w.out_head;
  if (n > kMaxQueued - pending) return queue_fail(w, kTooLarge).code;
  if (w.out_head > 0 && w.out.len + n > w.out.cap) {
    std::memmove(w.out.data, w.out.data + w.out_head, pending);
    w.out.len = pending;
    w.out_head = 0;
  }
  if (!textbuf::buf_append(w.out, p, n)) return queue_fail(w, kTooLarge).code;
  return kOk;
}

// Writes the whole queue, waiting for a slow peer as the header describes.
Result drain_queue(Wire& w, WriteWait wait) {
  if (w.out_failed) return {kIoError, 0};
  uint64_t written = 0;
  int32_t waited = 0;
  while (w.out_head < w.out.len) {
    const int64_t k = send_some(w.sock, w.out.data + w.out_head, w.out.len - w.out_head);
    if (k < 0 || (k == 0 && waited >= kMaxWriteWaitMs)) return queue_fail(w, kIoError);
    if (k == 0) {
      wait.wait(wait.env, w.sock.fd, kWaitStep);
      waited += kWaitStep;
      continue;
    }
    written += static_cast<uint64_t>(k);
    queue_took(w, static_cast<uint64_t>(k));
  }
  w.out_stall_ms = -1;
  return {kOk, static_cast<int64_t>(written)};
}

// Writes what the socket takes of the queue now: the bytes written, or -1
// when the socket failed (the queue is then dropped and the wire failed).
int64_t write_some(Wire& w) {
  uint64_t written = 0;
  while (w.out_head < w.out.len) {
    const uint64_t want = w.out.len - w.out_head;
    const int64_t k = send_some(w.sock, w.out.data + w.out_head, want);
    if (k < 0) {
      queue_fail(w, kIoError);
      return -1;
    }
    if (k == 0) break;
    written += static_cast<uint64_t>(k);
    queue_took(w, static_cast<uint64_t>(k));
    if (static_cast<uint64_t>(k) < want) break;  // the socket is full: the rest waits
  }
  return static_cast<int64_t>(written);
}

// The packet id at the front of `head`, as a peek reports it: kOk with the
// id (-1 when `cut` says the bytes stop short of a whole VarInt), or
// kMalformed for a VarInt that is negative, too long, or cut off where
// nothing more would come.
Result peek_id(bytes::Bytes& head, bool cut) {
  const auto id = bytes::get_varint(head);
  if (id.code == bytes::kShort && cut) return {kOk, -1};
  if (id.code != bytes::kOk || id.value < 0) return {kMalformed, 0};
  return {kOk, id.value};
}

// Inflates the first bytes of a compressed frame's stream (after D), at
// most the id's, into the inflate buffer and reads the id from them. At
// most kPeekInput bytes of the stream are decoded: when the id is not out
// by then, it is reported as -1 and left to the read.
Result peek_compressed_id(Wire& w, const bytes::Bytes& rest, uint64_t size) {
  const uint64_t limit = size < uint64_t(bytes::kVarIntMaxBytes) ? size : uint64_t(bytes::kVarIntMaxBytes);
  const uint64_t stream = bytes::bytes_remaining(rest);
  const bool partial = stream > kPeekInput;
  w.inflated.len = 0;
  if (!textbuf::buf_reserve(w.inflated, static_cast<size_t>(limit))) return {kTooLarge, 0};
  const auto r = deflate::zlib_decompress_limited(rest.data + rest.pos, partial ? kPeekInput : stream, limit,
                                                  w.inflated);
  const bool cut = r.status == deflate::kOverLimit && limit < size;
  if (!cut && partial) return {kOk, -1};
  if (!cut && (r.status != deflate::kOk || r.value != size)) return {kCodecFailed, 0};
  bytes::Bytes head;
  head.data = w.inflated.data;
  head.cap = head.len = w.inflated.len;
  return peek_id(head, cut);
}

// Rebuilds the frame as L, D (= inner), the zlib stream in the deflate
// buffer.
int32_t frame_deflated(Wire& w, uint64_t inner) {
  bytes::Bytes& f = w.frame;
  const auto data_len = static_cast<int32_t>(inner);
  const uint64_t frame_len = static_cast<uint64_t>(bytes::varint_size(data_len)) + w.deflated.len;
  if (frame_len > static_cast<uint64_t>(kMaxFrameOut)) return kTooLarge;
  bytes::bytes_clear(f);
  bytes::put_varint(f, static_cast<int32_t>(frame_len));
  bytes::put_varint(f, data_len);
  bytes::put_raw(f, w.deflated.data, w.deflated.len);
  return bytes::bytes_ok(f) ? kOk : kTooLarge;
}

// The wire's encoder, made on first use; null when memory runs out.
deflate::Encoder* encoder_of(Wire& w) {
  if (w.compressor == nullptr) w.compressor = compressor_new();
  return w.compressor == nullptr ? nullptr : &w.compressor->encoder;
}

// Enciphers (when on) and queues the frame buffer, then writes the queue
// unless the wire is corked. A cipher that fails queues nothing.
Result send_frame(Wire& w, WriteWait wait) {
  bytes::Bytes& f = w.frame;
  if (w.out_failed) return {kIoError, 0};
  if (w.encrypted && !aes::aes_cfb8_encrypt(w.key, w.encrypt_reg, f.data, f.len, f.data)) return {kCodecFailed, 0};
  const int32_t queued = enqueue(w, f.data, f.len);
  if (queued != kOk) return {queued, 0};
  if (!w.corked) {
    const Result r = drain_queue(w, wait);
    if (r.code != kOk) return r;
  }
  return {kOk, static_cast<int64_t>(f.len)};
}

// Stages id + body in the frame buffer, compresses them into the deflate
// buffer and rebuilds the frame as L, D, zlib stream.
int32_t build_compressed(Wire& w, int32_t packet_id, const bytes::Bytes& body, uint64_t inner) {
  bytes::Bytes& f = w.frame;
  bytes::put_varint(f, packet_id);
  bytes::put_raw(f, body.data, body.len);
  if (!bytes::bytes_ok(f)) return kTooLarge;
  w.deflated.len = 0;
  deflate::Encoder* enc = encoder_of(w);
  if (enc == nullptr) return kTooLarge;
  const auto z = deflate::zlib_compress_with(*enc, f.data, f.len, kCompressionLevel, w.deflated);
  if (z.status != deflate::kOk) return kCodecFailed;
  return frame_deflated(w, inner);
}

// Builds the frame of one packet (inner = its id and body size, already
// within kMaxPacketOut) in the frame buffer: kOk or the refusal code. A
// frame whose length does not fit the 3-byte prefix is refused.
int32_t build_frame(Wire& w, int32_t packet_id, const bytes::Bytes& body, uint64_t inner) {
  bytes::Bytes& f = w.frame;
  bytes::bytes_clear(f);
  bytes::bytes_reserve(f, inner + kFrameSlack);
  const bool with_data_len = w.threshold >= 0;
  if (with_data_len && inner >= static_cast<uint64_t>(w.threshold)) {
    return build_compressed(w, packet_id, body, inner);
  }
  const uint64_t frame_len = inner + (with_data_len ? 1 : 0);
  if (frame_len > static_cast<uint64_t>(kMaxFrameOut)) return kTooLarge;
  bytes::put_varint(f, static_cast<int32_t>(frame_len));
  if (with_data_len) bytes::put_varint(f, 0);  // data length 0: sent plain
  bytes::put_varint(f, packet_id);
  bytes::put_raw(f, body.data, body.len);
  return bytes::bytes_ok(f) ? kOk : kTooLarge;
}

}  // namespace

Wire& wire_open(Wire& w, Socket sock) {
  w = Wire{};
  w.sock = sock;
  return w;
}

void wire_close(Wire& w) {
  if (w.sock.fd >= 0) ::close(w.sock.fd);
  w.sock.fd = -1;
  std::free(w.recv_data);
  w.recv_data = nullptr;
  w.recv_cap = 0;
  w.consumed = 0;
  w.filled = 0;
  textbuf::buf_free(w.inflated);
  textbuf::buf_free(w.deflated);
  textbuf::buf_free(w.out);
  w.out_head = 0;
  if (!w.compressor_lent) compressor_free(w.compressor);
  w.compressor = nullptr;
  w.compressor_lent = false;
  bytes::bytes_free(w.frame);
}

Compressor* compressor_new() { return new (std::nothrow) Compressor{}; }

void compressor_free(Compressor* c) {
  if (c == nullptr) return;
  deflate::encoder_free(c->encoder);
  delete c;
}

void wire_lend_compressor(Wire& w, Compressor* c) {
  if (!w.compressor_lent) compressor_free(w.compressor);
  w.compressor = c;
  w.compressor_lent = true;
}

void wire_set_threshold(Wire& w, int32_t threshold) { w.threshold = threshold; }

void wire_poll_gate(Wire& w, bool on) { w.poll_gate = on; }

void wire_cork(Wire& w, bool on) { w.corked = on; }

void wire_read_once(Wire& w, bool on) {
  w.read_once = on;
  w.drained = false;
}

void wire_rearm(Wire& w) { w.drained = false; }

void wire_frame_limit(Wire& w, uint64_t limit) {
  w.frame_limit = limit < static_cast<uint64_t>(kMaxFrameIn) ? limit : static_cast<uint64_t>(kMaxFrameIn);
}

uint64_t wire_queued(const Wire& w) { return w.out.len - w.out_head; }

Result wire_flush(Wire& w, int64_t now) {
  if (w.out_failed) return {kIoError, 0};
  const int64_t written = write_some(w);
  if (written < 0) return {kIoError, 0};
  if (written > 0 || wire_queued(w) == 0) {
    w.out_stall_ms = -1;
    return {kOk, written};
  }
  if (w.out_stall_ms < 0) w.out_stall_ms = now;
  if (now - w.out_stall_ms >= kMaxWriteWaitMs) return queue_fail(w, kIoError);
  return {kNoData, 0};
}

Result wire_drain_with(Wire& w, WriteWait wait) { return drain_queue(w, wait); }

Result wire_drain(Wire& w) { return drain_queue(w, WriteWait{nullptr, poll_writable}); }

int32_t wire_hang_up(Wire& w) {
  const int32_t fd = w.sock.fd;
  if (fd >= 0 && !w.out_failed) write_some(w);
  w.sock.fd = -1;
  wire_close(w);
  return fd;
}

void wire_enable_encryption(Wire& w, const uint8_t secret[16]) {
  w.key = aes::aes128_new(secret);
  std::memcpy(w.decrypt_reg, secret, sizeof w.decrypt_reg);
  std::memcpy(w.encrypt_reg, secret, sizeof w.encrypt_reg);
  w.encrypted = true;
}

bool wire_encrypted(const Wire& w) { return w.encrypted; }

bool wire_timeout(Wire& w, int32_t ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  const int options[] = {SO_RCVTIMEO, SO_SNDTIMEO};
  bool ok = true;
  for (int opt : options) {
    if (::setsockopt(w.sock.fd, SOL_SOCKET, opt, &tv, sizeof tv) != 0) {
      w.sock.last_error = -errno;
      ok = false;
    }
  }
  return ok;
}

void wire_view_rest(bytes::Bytes& out, const bytes::Bytes& b) {
  const uint64_t start = b.pos < b.len ? b.pos : b.len;
  out = bytes::Bytes{};
  out.data = b.data ? b.data + start : nullptr;
  out.cap = out.len = b.len - start;
}

uint64_t wire_stat_in(const Wire& w) { return w.bytes_received; }
uint64_t wire_stat_inflated(const Wire& w) { return w.bytes_inflated; }
uint64_t wire_stat_packets(const Wire& w) { return w.frames_received; }
uint64_t wire_stat_compressed(const Wire& w) { return w.compressed_frames; }

namespace {

// One receive of at most `most` bytes into the buffer's free space,
// deciphered and counted: kOk, or receive_once's code.
int32_t receive_into(Wire& w, uint64_t most) {
  const Result got = receive_once(w, most);
  if (got.code != kOk) return got.code;
  const auto count = static_cast<uint64_t>(got.value);
  if (w.encrypted) {
    uint8_t* fresh = w.recv_data + w.filled;
    if (!aes::aes_cfb8_decrypt(w.key, w.decrypt_reg, fresh, count, fresh)) return kCodecFailed;
  }
  w.filled += count;
  w.bytes_received += count;
  return kOk;
}

// The receive buffer made `cap` bytes, its bytes where they are; false
// when it cannot grow.
bool grow_in_place(Wire& w, uint64_t cap) {
  auto* fresh = static_cast<uint8_t*>(std::realloc(w.recv_data, cap));
  if (fresh == nullptr) return false;
  w.recv_data = fresh;
  w.recv_cap = cap;
  return true;
}

}  // namespace

bool make_room(Wire& w, uint64_t n) {
  if (w.consumed > 0) {
    const uint64_t live = w.filled - w.consumed;
    if (live > 0) std::memmove(w.recv_data, w.recv_data + w.consumed, live);
    w.filled = live;
    w.consumed = 0;
  }
  if (w.recv_cap - w.filled >= n) return true;
  uint64_t cap = w.recv_cap != 0 ? w.recv_cap : w.frame_limit < kMinReceive ? kSmallReceive : kFirstReceiveBuffer;
  while (cap - w.filled < n) {
    if (cap > SIZE_MAX / 2) return false;
    cap *= 2;
  }
  auto* fresh = static_cast<uint8_t*>(std::malloc(cap));
  if (!fresh) return false;
  if (w.filled > 0) std::memcpy(fresh, w.recv_data, w.filled);
  std::free(w.recv_data);
  w.recv_data = fresh;
  w.recv_cap = cap;
  return true;
}

int32_t fill(Wire& w, uint64_t n) {
  while (w.filled - w.consumed < n) {
    const uint64_t missing = n - (w.filled - w.consumed);
    const uint64_t least = w.frame_limit < kMinReceive ? kSmallReceive : kMinReceive;
    const uint64_t request = missing > least ? missing : least;
    if (w.recv_cap == 0 || w.recv_cap - w.filled < request) {
      if (!make_room(w, request)) return kTooLarge;
    }
    if (w.drained) return kNoData;
    if (w.poll_gate && !readable_now(w)) return kNoData;
    const int32_t code = receive_into(w, UINT64_MAX);
    if (code != kOk) return code;
  }
  return kOk;
}

Result wire_take_in(Wire& w, uint64_t most) {
  uint64_t taken = 0;
  for (;;) {
    const uint64_t unread = w.filled - w.consumed;
    if (unread >= most) break;
    // Room at the end, as the bytes come: the unread bytes move to the
    // front only once at least as many were read since they last did (each
    // byte is moved at most once for each byte read), else the buffer
    // grows where it is, up to twice `most`; else what room is left.
    const uint64_t want = most - unread < kMinReceive ? most - unread : kMinReceive;
    if (w.recv_cap - w.filled < want) {
      const bool grown = w.consumed >= unread || w.recv_cap == 0 ? make_room(w, want)
                         : w.recv_cap < 2 * most                  ? grow_in_place(w, w.recv_cap * 2)
                                                                  : true;
      if (!grown) return {kTooLarge, static_cast<int64_t>(taken)};
      if (w.recv_cap == w.filled) break;  // full until more is read
    }
    const uint64_t before = w.filled;
    const int32_t code = receive_into(w, most - unread);
    if (code == kNoData) break;
    if (code != kOk) return {code, static_cast<int64_t>(taken)};
    taken += w.filled - before;
  }
  return {kOk, static_cast<int64_t>(taken)};
}

Result peek_varint(Wire& w, uint64_t offset, int& out_count) {
  uint32_t value = 0;
  for (int i = 0; i < bytes::kVarIntMaxBytes; ++i) {
    const uint64_t need = offset + static_cast<uint64_t>(i) + 1;
    const int32_t code = fill(w, need);
    if (code != kOk) return {code, 0};
    const uint8_t byte = w.recv_data[w.consumed + need - 1];
    value |= static_cast<uint32_t>(byte & kVarPayload) << (7 * i);
    if (!(byte & kVarMore)) {
      out_count = i + 1;
      return {kOk, bytes::bits_i32(value)};
    }
  }
  return {kMalformed, 0};
}

namespace {

// Gives back a receive buffer that a large frame grew, once every byte in
// it has been read: the views a read or peek handed out are dead by the
// next one. The next receive makes it again at kFirstReceiveBuffer.
void shed_large_buffer(Wire& w) {
  if (w.recv_cap <= kFirstReceiveBuffer || w.filled != w.consumed) return;
  std::free(w.recv_data);
  w.recv_data = nullptr;
  w.recv_cap = 0;
  w.filled = 0;
  w.consumed = 0;
}

// Waits (across calls) for the next frame to be whole in the receive
// buffer: kOk with its prefix's byte count and its length, nothing
// consumed; the length prefix's codes otherwise.
Result whole_frame(Wire& w, uint64_t& prefix, uint64_t& frame_len) {
  shed_large_buffer(w);
  int count = 0;
  const Result len = peek_varint(w, 0, count);
  if (len.code != kOk) return len;
  if (len.value <= 0) return {kMalformed, 0};
  if (static_cast<uint64_t>(len.value) > w.frame_limit) return {kTooLarge, 0};
  prefix = static_cast<uint64_t>(count);
  frame_len = static_cast<uint64_t>(len.value);
  return {fill(w, prefix + frame_len), 0};
}

}  // namespace

Result wire_read_packet(Wire& w, bytes::Bytes& out_body) {
  uint64_t prefix = 0, frame_len = 0;
  const Result whole = whole_frame(w, prefix, frame_len);
  if (whole.code != kOk) return whole;

  // From here on the frame is gone from the stream, whatever follows.
  const uint64_t start = w.consumed + prefix;
  w.consumed += prefix + frame_len;
  w.frames_received += 1;
  bytes::Bytes frame = frame_view(w, start, frame_len);
  if (w.threshold >= 0) return read_compressed_frame(w, frame, out_body);
  out_body = std::move(frame);
  return take_packet_id(out_body);
}

Result wire_peek_frame(Wire& w, Peek& out) {
  uint64_t prefix = 0, frame_len = 0;
  const Result whole = whole_frame(w, prefix, frame_len);
  if (whole.code != kOk) return whole;
  bytes::Bytes frame = frame_view(w, w.consumed + prefix, frame_len);
  int64_t data_len = 0;  // 0: the packet follows plain
  if (w.threshold >= 0) {
    const auto d = bytes::get_varint(frame);
    if (d.code != bytes::kOk || d.value < 0) return {kMalformed, 0};
    if (d.value > kMaxInflated) return {kTooLarge, 0};
    if (d.value > 0 && bytes::bytes_remaining(frame) > deflated_bound(static_cast<uint64_t>(d.value))) {
      return {kMalformed, 0};
    }
    data_len = d.value;
  }
  out = Peek{};
  out.frame_bytes = prefix + frame_len;
  out.packet_bytes = data_len > 0 ? static_cast<uint64_t>(data_len) : bytes::bytes_remaining(frame);
  bytes::Bytes rest;
  wire_view_rest(rest, frame);
  const Result id = data_len > 0 ? peek_compressed_id(w, frame, out.packet_bytes) : peek_id(rest, false);
  if (id.code != kOk) return id;
  out.id = static_cast<int32_t>(id.value);
  return {kOk, id.value};
}

void wire_skip_frame(Wire& w, const Peek& peek) {
  w.consumed += peek.frame_bytes;
  w.frames_received += 1;
}

Result wire_send_with(Wire& w, int32_t packet_id, const bytes::Bytes& body, WriteWait wait) {
  if (body.len > static_cast<uint64_t>(kMaxPacketOut)) return {kTooLarge, 0};
  const uint64_t inner = static_cast<uint64_t>(bytes::varint_size(packet_id)) + body.len;
  if (inner > static_cast<uint64_t>(kMaxPacketOut)) return {kTooLarge, 0};
  const int32_t built = build_frame(w, packet_id, body, inner);
  if (built != kOk) return {built, 0};
  return send_frame(w, wait);
}

Result wire_send_packet(Wire& w, int32_t packet_id, const bytes::Bytes& body) {
  return wire_send_with(w, packet_id, body, WriteWait{nullptr, poll_writable});
}

int32_t wire_build_payload(Wire& w, int32_t packet_id, const bytes::Bytes& body, textbuf::Buf& out) {
  if (body.len > static_cast<uint64_t>(kMaxPacketOut)) return kTooLarge;
  const uint64_t inner = static_cast<uint64_t>(bytes::varint_size(packet_id)) + body.len;
  if (inner > static_cast<uint64_t>(kMaxPacketOut)) return kTooLarge;
  const int32_t built = build_frame(w, packet_id, body, inner);
  if (built != kOk) return built;
  bytes::Bytes& f = w.frame;
  uint64_t skip = 0;  // the length prefix: up to its byte without the continuation bit
  while (skip < f.len && (f.data[skip] & 0x80) != 0) ++skip;
  ++skip;
  if (skip > f.len) return kMalformed;
  return textbuf::buf_append(out, f.data + skip, f.len - skip) ? kOk : kTooLarge;
}

Result wire_send_payload(Wire& w, const uint8_t* payload, uint64_t n) {
  if (n == 0 || n > static_cast<uint64_t>(kMaxFrameOut)) return {kTooLarge, 0};
  bytes::Bytes& f = w.frame;
  bytes::bytes_clear(f);
  bytes::put_varint(f, static_cast<int32_t>(n));
  bytes::put_raw(f, payload, n);
  if (!bytes::bytes_ok(f)) return {kTooLarge, 0};
  return send_frame(w, WriteWait{nullptr, poll_writable});
}

Result wire_send_with_piece(Wire& w, int32_t packet_id, const bytes::Bytes& body, uint64_t at, const Piece& piece) {
  const uint64_t inner = static_cast<uint64_t>(bytes::varint_size(packet_id)) + body.len;
  const bool compressed = w.threshold >= 0 && inner >= static_cast<uint64_t>(w.threshold) &&
                          inner <= static_cast<uint64_t>(kMaxPacketOut);
  if (!compressed || at > body.len || piece.raw_len > body.len - at || piece.raw_len == 0 ||
      std::memcmp(body.data + at, piece.raw, piece.raw_len) != 0)
    return wire_send_packet(w, packet_id, body);
  // Packet id and the bytes before the piece, staged in the frame buffer.
  bytes::Bytes& f = w.frame;
  bytes::bytes_clear(f);
  bytes::put_varint(f, packet_id);
  bytes::put_raw(f, body.data, at);
  if (!bytes::bytes_ok(f)) return {kTooLarge, 0};
  w.deflated.len = 0;
  const uint64_t after = at + piece.raw_len;
  deflate::Encoder* enc = encoder_of(w);
  if (enc == nullptr) return {kTooLarge, 0};
  const auto z = deflate::zlib_compress_around(*enc, f.data, f.len, piece.raw, piece.raw_len, piece.z,
                                               piece.z_len, body.data + after, body.len - after, kCompressionLevel,
                                               w.deflated);
  if (z.status != deflate::kOk) return {kCodecFailed, 0};
  const int32_t built = frame_deflated(w, inner);
  if (built != kOk) return {built, 0};
  return send_frame(w, WriteWait{nullptr, poll_writable});
}

}  // namespace mc_codec
