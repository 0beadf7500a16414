// mc_codec: packet framing of one connection — frames in and out of a
// non-blocking socket, zlib compression above a threshold, and the hook for
// the protocol's AES-128/CFB8 stream cipher.
//
// Frame layout (every length a VarInt; L counts the bytes after its prefix):
//   compression off (threshold < 0):  L, packet id, body
//   on, sent plain (size < threshold): L, 0, packet id, body
//   on, compressed:                    L, D, zlib(packet id + body)
// where D is the size of packet id + body before compression. With the
// cipher on, the whole byte stream, length prefixes included, is enciphered.
//
// Reading never blocks: received bytes accumulate in the wire's receive
// buffer across calls until a whole frame is there (code kNoData until
// then), and nothing received is lost. Incoming frames are limited to
// kMaxFrameIn bytes and declared decompressed sizes to kMaxInflated bytes;
// both are checked before any buffer grows. A compressed frame whose zlib
// stream is longer than any encoder makes of its declared size D
// (deflated_bound) is malformed, refused before anything is inflated:
// decoding costs about as much per byte in as per byte out, and a stream
// of empty blocks inflates to nothing, so only a stream within that bound
// costs what its declared size says. An outgoing frame must fit a
// 3-byte length prefix (the peer drops a connection that sends a longer
// one): a longer one is refused with kTooLarge and nothing is queued.
//
// A reader that weighs a packet before paying for it peeks first
// (wire_peek_frame): a whole frame's sizes and packet id, found without
// consuming it and, for a compressed frame, by inflating no more than the
// id's bytes out of at most kPeekInput bytes of its stream. The frame then
// stays in the buffer for a later read, or is dropped unread
// (wire_skip_frame), which costs no inflating at all.
//
// Sending appends the finished frame (enciphered when the cipher is on: the
// cipher is a stream, so frames are enciphered in the order they are
// queued) to the wire's output queue. An open wire then writes the queue at
// once, waiting for a slow peer in kWaitStep steps, at most kMaxWriteWaitMs
// counted per send. A corked wire (wire_cork) keeps the frames queued until
// its owner calls wire_flush, which writes what the socket takes without
// waiting and keeps the rest for the next flush, so many packets leave in
// one write. Its rules: a peer that takes nothing for kMaxWriteWaitMs of
// flushes fails the flush (kIoError); a send that would grow the queue past
// kMaxQueued fails (kTooLarge); after either the wire is failed: nothing
// more is queued or written. wire_drain writes the whole queue with the
// open wire's waiting rule. wire_hang_up ends a connection without ever
// waiting: what the socket takes of the queue now, then the wire's release,
// the socket handed back to the caller.
//
// A wire whose reader holds its frames back (a budget that does not pay
// for them yet) may still take in what its socket holds (wire_take_in):
// the bytes are received (and deciphered) into the receive buffer, none of
// them framed, until kTakeInMost bytes wait unread there. Their sender
// then never finds the connection's receive window shut by frames waiting
// for their turn, so what he sends after them, and his close, reach the
// server: the end of his input is seen however much of it waits unread.
// It costs a receive buffer of up to twice kTakeInMost (2 MiB, grown as
// bytes come) a connection whose frames wait so, given back as ever once
// every byte in it has been read; the unread bytes are moved to the
// buffer's front only once as many have been read since, so the copying
// stays within one move of each byte read.
//
// A wire in read-once mode (wire_read_once) trusts a receive that took less
// than it was offered: the socket was empty then, so the reads that follow
// answer kNoData without asking the socket again until wire_rearm. One
// receive per pass then serves every packet that had arrived.
//
// A Wire owns its receive, inflate, deflate and frame buffers, its output
// queue, its deflate
// encoder (work arrays made at the first compressed send and kept for the
// next) and its socket descriptor; they are released by wire_close. A large
// incoming frame grows the receive buffer past kFirstReceiveBuffer (up to
// 4 MiB); the first read or peek that finds every byte received already
// read gives it back, so one large frame does not hold megabytes for the
// rest of a session. It is a plain record:
// a copy shares the buffers, so exactly one copy may be closed. Only the
// server thread touches a wire. Failures are codes, never exceptions.
#pragma once

#include <poll.h>

#include <cstdint>

#include "codecs/aes.h"
#include "codecs/textbuf.h"
#include "protocol/bytes.h"

namespace mc_codec {

// Result codes of reading and sending.
enum ReadCode : int32_t {
  kOk = 0,
  kClosed = 1,       // the peer closed the connection (a receive gave 0 bytes)
  kIoError = 2,      // receive or send failed, or a send stayed blocked too long
  kNoData = 3,       // the frame is not complete and the socket has no more now
  kTooLarge = 4,     // over a size limit, or a buffer could not grow
  kMalformed = 5,    // bad frame length, data length or packet id
  kCodecFailed = 6,  // decompression, compression or the cipher failed
};

// Code plus value: the packet id of a read, the frame's bytes for a send,
// the bytes written by a flush or drain,
// a VarInt's value for peek_varint. The value counts only when code is kOk.
struct Result {
  int32_t code = kOk;
  int64_t value = 0;
};

constexpr int64_t kMaxFrameIn = 2097152;       // largest incoming frame length L
constexpr int64_t kMaxFrameOut = 2097151;      // largest L a 3-byte prefix carries
constexpr int64_t kMaxPacketOut = 2097152;     // packet id + body, before compression
constexpr int64_t kMaxInflated = 8388608;      // largest declared data length D
// Compressed bytes a peek decodes at most to find the packet id: an
// encoder's first block header takes a few hundred bytes at most.
constexpr uint64_t kPeekInput = 1024;
constexpr uint64_t kFirstReceiveBuffer = 262144;
constexpr uint64_t kMinReceive = 65536;        // free space offered to each receive
// The receive buffer and the free space offered to each receive of a wire
// whose frame limit is below kMinReceive (a connection before login): a
// peer that sends more than such a wire takes gets it read a little at a
// time, never in 64 KiB gulps.
constexpr uint64_t kSmallReceive = 4096;
// The most wire_take_in leaves waiting unread in a receive buffer.
constexpr uint64_t kTakeInMost = 1048576;
constexpr int32_t kWaitStep = 50;              // ms per wait for writability
constexpr int32_t kMaxWriteWaitMs = 3000;      // counted waiting per frame
constexpr uint64_t kCompressionLevel = 6;
constexpr uint64_t kMaxQueued = 8388608;       // output queued and not yet written
constexpr uint64_t kQueueKeep = 262144;        // queue capacity kept once it has drained

// The connection's socket.
struct Socket {
  int32_t fd = -1;           // descriptor, -1 none
  int32_t last_error = 0;    // -errno of the last failed receive, send or option call
  uint32_t peer_addr = 0;    // IPv4, host order; filled at accept
  uint16_t peer_port = 0;
};

struct Compressor;

struct Wire {
  Socket sock;
  uint8_t* recv_data = nullptr;  // receive buffer, null until the first read
  uint64_t recv_cap = 0;
  uint64_t consumed = 0;  // front bytes already taken by whole frames
  uint64_t filled = 0;    // bytes received into the buffer
  int32_t threshold = -1;  // -1: compression off
  textbuf::Buf inflated;   // the decompressed packet of the last compressed frame
  textbuf::Buf deflated;   // the compressed form of the packet being sent
  // The deflate encoder: the wire's own, made at the first compressed send,
  // or one lent by whoever owns several wires that send from one thread.
  Compressor* compressor = nullptr;
  bool compressor_lent = false;
  bytes::Bytes frame;      // the outgoing frame being built
  uint64_t bytes_received = 0;
  uint64_t bytes_inflated = 0;
  uint64_t frames_received = 0;
  uint64_t compressed_frames = 0;
  bool encrypted = false;
  aes::AesKey key{};  // built when the cipher is switched on
  uint8_t decrypt_reg[16] = {};
  uint8_t encrypt_reg[16] = {};
  bool poll_gate = false;  // test readiness (zero time-out) before each receive
  // The output queue: frames finished (and enciphered) in send order, the
  // first out_head bytes already written.
  textbuf::Buf out;
  uint64_t out_head = 0;
  int64_t out_stall_ms = -1;  // first flush since the last progress that wrote nothing; -1 none
  bool corked = false;        // frames wait in the queue for wire_flush or wire_drain
  bool out_failed = false;    // a write or the queue bound failed: nothing more goes out
  bool read_once = false;     // a short receive ends reading until wire_rearm
  bool drained = false;       // read-once: the last receive found the socket empty
  // The longest frame length L taken (wire_frame_limit); a longer prefix is
  // refused (kTooLarge) before a byte of its frame is read.
  uint64_t frame_limit = kMaxFrameIn;
  uint64_t bytes_sent = 0;  // counter: bytes the socket took
};

// Waits up to `ms` for fd to accept more bytes. The send loop counts every
// call as `ms` waited, whatever the outcome.
struct WriteWait {
  void* env = nullptr;
  void (*wait)(void* env, int32_t fd, int32_t ms) = nullptr;
};

// Resets every field around `sock`: empty buffers, threshold -1, counters 0,
// cipher off (no key schedule is built until wire_enable_encryption), poll
// gate off. Releases nothing: use it on a fresh wire or one that wire_close
// has released.
Wire& wire_open(Wire& w, Socket sock);
// Closes the descriptor (when >= 0; it becomes -1) and releases the five
// buffers (whatever is still queued is dropped: wire_drain first) and the
// wire's own encoder (a lent one is only let go of).
// Threshold, counters and cipher state stay.
void wire_close(Wire& w);
void wire_set_threshold(Wire& w, int32_t threshold);
// An encoder to lend to wires: one per sending thread holds the compressor's
// work tables once instead of once per connection (about 0.3 to 1.3 MiB
// each). Null when memory runs out.
Compressor* compressor_new();
void compressor_free(Compressor* c);
// Makes the wire compress with c (not null) from now on; the wire's own
// encoder, if it had one, is released. c must outlive the wire's sends and
// be used by one thread at a time.
void wire_lend_compressor(Wire& w, Compressor* c);
void wire_poll_gate(Wire& w, bool on);
// Corks or uncorks the wire's sends (header). Uncorking writes nothing: what
// is queued waits for the next flush or drain.
void wire_cork(Wire& w, bool on);
// Switches read-once mode (header) on or off.
void wire_read_once(Wire& w, bool on);
// Read-once: the next read asks the socket again.
void wire_rearm(Wire& w);
// Sets the longest frame length taken from now on (at most kMaxFrameIn):
// a frame whose length prefix says more is refused on the prefix, kTooLarge,
// none of it read. Below kMinReceive the wire also receives in kSmallReceive
// pieces.
void wire_frame_limit(Wire& w, uint64_t limit);
// Turns the cipher on for both directions: key and both registers from the
// 16-byte shared secret.
void wire_enable_encryption(Wire& w, const uint8_t secret[16]);
bool wire_encrypted(const Wire& w);
// Sets the socket's receive and send time-outs. False when either failed
// (the error goes to the socket record).
bool wire_timeout(Wire& w, int32_t ms);
// A read view over the unread bytes of b (its position to its length).
void wire_view_rest(bytes::Bytes& out, const bytes::Bytes& b);

uint64_t wire_stat_in(const Wire& w);
uint64_t wire_stat_inflated(const Wire& w);
uint64_t wire_stat_packets(const Wire& w);
uint64_t wire_stat_compressed(const Wire& w);

// Reads one packet. On kOk the value is the packet id and out_body a read
// view positioned just after it, valid until the next read on this wire.
// kNoData: come back later, nothing is lost. Codes 1-5 from the length
// prefix or before the frame is complete consume nothing; once the frame is
// complete it is consumed whatever follows.
Result wire_read_packet(Wire& w, bytes::Bytes& out_body);
// What the next whole frame holds, found without taking it.
struct Peek {
  int32_t id = -1;            // packet id; -1 when the first inflated bytes do not show it
  uint64_t frame_bytes = 0;   // the frame as received: length prefix and frame
  uint64_t packet_bytes = 0;  // packet id and body as a read hands them out (D when compressed)
};
// Looks at the next frame once it is whole, consuming nothing. kOk with out
// filled; otherwise the code wire_read_packet would give (kNoData: come back
// later), and kCodecFailed when the first bytes of a compressed frame do not
// inflate. A compressed frame's id is inflated from at most its first
// bytes::kVarIntMaxBytes bytes, decoded from at most kPeekInput bytes of
// its stream (an id not whole by then is reported as -1), into the inflate
// buffer, so a peek counts as a read for the views a read handed out.
Result wire_peek_frame(Wire& w, Peek& out);
// Consumes the frame the last wire_peek_frame described (nothing may be read
// in between), unread and not inflated; it counts as a received frame.
void wire_skip_frame(Wire& w, const Peek& peek);
// Receives what the socket holds now into the receive buffer, without
// waiting and without framing any of it, until `most` bytes wait unread
// there (header). kOk when the socket had no more or the bound was
// reached; kClosed when the peer has ended its side (everything it sent is
// then in the buffer), kIoError when the connection failed (a reset: what
// came before it is in the buffer), kTooLarge when the buffer could not
// grow, kCodecFailed when the cipher failed. Value: the bytes taken in.
// The reads that follow frame the bytes taken in first, then meet the same
// end.
Result wire_take_in(Wire& w, uint64_t most);
// The longest zlib stream an encoder makes of d bytes: stored blocks add 5
// bytes per 64 KiB, the fixed code at most one bit in eight, and the
// header, the trailer and a last block a few dozen bytes.
constexpr uint64_t deflated_bound(uint64_t d) { return d + d / 8 + 64; }
// The poll() events that tell a connection's peer has gone: it closed its
// side or the connection broke, whether or not its last input was read.
constexpr short kGoneEvents = POLLRDHUP | POLLHUP | POLLERR;

// Frames, compresses (at the threshold), enciphers and queues one packet,
// then writes the queue unless the wire is corked; the body is read from
// index 0 to its length. Value: the frame's bytes. A failed wire refuses
// with kIoError.
Result wire_send_packet(Wire& w, int32_t packet_id, const bytes::Bytes& body);
// The same with the given wait for writability in place of poll().
Result wire_send_with(Wire& w, int32_t packet_id, const bytes::Bytes& body, WriteWait wait);

// The frame of a packet as this wire would send it (its threshold, its
// compressor) without the length prefix and before any cipher, appended to
// out: the same bytes for every wire with the same threshold. kOk or the
// refusal code of wire_send_packet.
int32_t wire_build_payload(Wire& w, int32_t packet_id, const bytes::Bytes& body, textbuf::Buf& out);
// Writes a payload made by wire_build_payload (on any wire with this wire's
// threshold) behind its length prefix, enciphered when the cipher is on.
Result wire_send_payload(Wire& w, const uint8_t* payload, uint64_t n);

// Part of a packet body compressed ahead of time: `raw` bytes and their
// DEFLATE blocks `z` (deflate::deflate_part, last = false, at
// kCompressionLevel). Borrowed; the same piece serves every wire.
struct Piece {
  const uint8_t* raw = nullptr;
  uint64_t raw_len = 0;
  const uint8_t* z = nullptr;
  uint64_t z_len = 0;
};
// wire_send_packet for a body that holds the piece's bytes at `at`: when
// the packet is compressed, only the bytes around the piece are, and the
// piece's blocks are copied in (the stream differs from wire_send_packet's
// and decodes to the same packet). A packet sent plain, or a body without
// the piece's bytes at `at`, is sent by wire_send_packet.
Result wire_send_with_piece(Wire& w, int32_t packet_id, const bytes::Bytes& body, uint64_t at, const Piece& piece);

// Bytes queued and not yet written.
uint64_t wire_queued(const Wire& w);
// Writes what the socket takes of the queue now, without waiting. kOk when
// the queue is empty afterwards or the socket took something; kNoData when
// it took nothing (the peer is slow); kIoError when the socket failed, or
// took nothing since a flush at least kMaxWriteWaitMs before now (monotonic
// ms). Value: bytes written by this call. kIoError leaves the wire failed.
Result wire_flush(Wire& w, int64_t now);
// Writes the whole queue, waiting for a slow peer as an open wire's send
// does (at most kMaxWriteWaitMs counted). kOk with the bytes written, or
// kIoError (the wire is failed). Nothing to write on a failed wire: kIoError.
Result wire_drain(Wire& w);
Result wire_drain_with(Wire& w, WriteWait wait);
// Ends the connection without waiting: writes what the socket takes of the
// queue now (nothing on a failed wire) and releases everything as
// wire_close does, except the socket: its descriptor is returned still open
// (-1 when the wire had none), for the caller to close once the peer has
// had its chance to read what was written (sv_linger), since closing a
// socket with the peer's input unread sends a reset that can drop it.
int32_t wire_hang_up(Wire& w);

// Makes at least n unconsumed bytes available: kOk or the failure code.
int32_t fill(Wire& w, uint64_t n);
// Makes n bytes free after `filled`, compacting first; false when the
// buffer cannot grow.
bool make_room(Wire& w, uint64_t n);
// Reads the VarInt starting `offset` bytes after `consumed` without
// consuming it; out_count gets its byte count. kMalformed for 5 bytes that
// all carry the continuation bit; fill's codes otherwise.
Result peek_varint(Wire& w, uint64_t offset, int& out_count);

}  // namespace mc_codec
