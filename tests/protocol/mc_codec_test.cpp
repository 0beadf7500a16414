#include "protocol/mc_codec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"

namespace {

using Buf = std::vector<uint8_t>;
using mc_codec::Wire;

// ---- stream builders, independent of the code under test ----

Buf varint(int32_t v) {
  Buf out;
  auto u = static_cast<uint32_t>(v);
  while (u >= 0x80) {
    out.push_back(static_cast<uint8_t>(u | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<uint8_t>(u));
  return out;
}

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf hex(const std::string& text) {
  Buf out;
  for (size_t i = 0; i < text.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Buf pattern(size_t n) {
  Buf out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 7) % 13);
  return out;
}

Buf random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Buf out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Buf zlib_oracle(const Buf& in) {
  uLongf len = compressBound(in.size());
  Buf out(len);
  EXPECT_EQ(compress2(out.data(), &len, in.data(), in.size(), 6), Z_OK);
  out.resize(len);
  return out;
}

Buf unzlib_oracle(const Buf& in, size_t size) {
  Buf out(size);
  uLongf len = size;
  EXPECT_EQ(uncompress(out.data(), &len, in.data(), in.size()), Z_OK);
  EXPECT_EQ(len, size);
  return out;
}

// Compression off: L, id, body.
Buf frame_off(int32_t id, const Buf& body) {
  Buf inner = cat({varint(id), body});
  return cat({varint(static_cast<int32_t>(inner.size())), inner});
}

// Compression on, packet sent plain: L, 0, id, body.
Buf frame_plain(int32_t id, const Buf& body) {
  Buf inner = cat({varint(0), varint(id), body});
  return cat({varint(static_cast<int32_t>(inner.size())), inner});
}

// Compression on, packet compressed; `declared` overrides the data length.
Buf frame_zlib_payload(const Buf& payload, int64_t declared = -1) {
  const auto d = declared < 0 ? static_cast<int32_t>(payload.size()) : static_cast<int32_t>(declared);
  Buf inner = cat({varint(d), zlib_oracle(payload)});
  return cat({varint(static_cast<int32_t>(inner.size())), inner});
}

Buf frame_zlib(int32_t id, const Buf& body, int64_t declared = -1) {
  return frame_zlib_payload(cat({varint(id), body}), declared);
}

// Compression on: the packet's zlib stream behind `blocks` empty blocks.
Buf frame_behind_empty_blocks(size_t blocks, int32_t id, const Buf& body) {
  const Buf payload = cat({varint(id), body});
  const std::string z = wire_client::zlib_behind_empty_blocks(
      blocks, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  Buf inner = cat({varint(static_cast<int32_t>(payload.size())), Buf(z.begin(), z.end())});
  return cat({varint(static_cast<int32_t>(inner.size())), inner});
}

// AES-128/CFB8 with key = IV = secret, one continuing stream per object.
class CfbOracle {
 public:
  CfbOracle(const uint8_t secret[16], bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
    EVP_CipherInit_ex(ctx_, EVP_aes_128_cfb8(), nullptr, secret, secret, encrypt ? 1 : 0);
  }
  ~CfbOracle() { EVP_CIPHER_CTX_free(ctx_); }
  Buf run(const Buf& in) {
    Buf out(in.size());
    int len = 0;
    EVP_CipherUpdate(ctx_, out.data(), &len, in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(len));
    return out;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

// ---- a wire on one end of a socket pair, the test on the other ----

struct Conn {
  Conn() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    mc_codec::Socket s;
    s.fd = sv[0];
    mc_codec::wire_open(wire, s);
    peer = sv[1];
  }
  ~Conn() {
    mc_codec::wire_close(wire);
    if (peer >= 0) ::close(peer);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void send_peer(const Buf& b) {
    size_t off = 0;
    while (off < b.size()) {
      const ssize_t k = ::send(peer, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (k > 0) {
        off += static_cast<size_t>(k);
      } else {
        pollfd p{peer, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Everything the peer can read right now.
  Buf drain_peer() {
    Buf out;
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t k = ::recv(peer, chunk, sizeof chunk, 0);
      if (k <= 0) break;
      out.insert(out.end(), chunk, chunk + k);
    }
    return out;
  }

  // Reads until a result other than kNoData arrives (the frame may still be
  // on its way from another thread).
  mc_codec::Result read_blocking(bytes::Bytes& body) {
    for (;;) {
      const auto r = mc_codec::wire_read_packet(wire, body);
      if (r.code != mc_codec::kNoData) return r;
      pollfd p{wire.sock.fd, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }

  // Sends one packet while a thread collects what the peer receives.
  mc_codec::Result send_collecting(int32_t id, const Buf& payload, Buf& got) {
    bytes::Bytes body;
    bytes::put_raw(body, payload.data(), payload.size());
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (bool last = false; !last;) {
        last = done;
        const Buf part = drain_peer();
        got.insert(got.end(), part.begin(), part.end());
        if (part.empty() && !last) {
          pollfd p{peer, POLLIN, 0};
          ::poll(&p, 1, 10);
        }
      }
    });
    const auto r = mc_codec::wire_send_packet(wire, id, body);
    done = true;
    reader.join();
    bytes::bytes_free(body);
    return r;
  }

  Wire wire;
  int peer = -1;
};

Buf body_of(const bytes::Bytes& b) { return Buf(b.data + b.pos, b.data + b.len); }

// ---- reading ----

struct GoodFrame {
  const char* name;
  int32_t threshold;
  Buf stream;
  int32_t id;
  Buf body;
  uint64_t compressed;
};

TEST(WireRead, FramesFedOneByteAtATimeCompleteOnTheLastByte) {
  const Buf big = pattern(5000);
  const Buf hundred = pattern(100);
  const Buf largest(8388607, 0);  // id + body = 8,388,608
  const GoodFrame cases[] = {
      {"off", -1, hex("03 00 01 02"), 0, hex("01 02"), 0},
      {"off, empty body", -1, hex("01 2a"), 0x2a, {}, 0},
      {"off, five-byte id", -1, frame_off(INT32_MAX, hex("09")), INT32_MAX, hex("09"), 0},
      {"threshold, sent plain", 256, hex("04 00 00 01 02"), 0, hex("01 02"), 0},
      {"plain frame larger than the threshold", 16, frame_plain(5, hundred), 5, hundred, 0},
      {"compressed below the threshold", 256, frame_zlib(0x21, hex("aa bb")), 0x21, hex("aa bb"), 1},
      {"compressed", 256, frame_zlib(7, big), 7, big, 1},
      {"largest declared size", 256, frame_zlib(1, largest), 1, largest, 1},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    mc_codec::wire_poll_gate(k.wire, true);
    bytes::Bytes body;
    for (size_t i = 0; i + 1 < c.stream.size(); ++i) {
      k.send_peer({c.stream[i]});
      ASSERT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kNoData) << c.name << " byte " << i;
    }
    k.send_peer({c.stream.back()});
    const auto r = mc_codec::wire_read_packet(k.wire, body);
    ASSERT_EQ(r.code, mc_codec::kOk) << c.name;
    EXPECT_EQ(r.value, c.id) << c.name;
    EXPECT_EQ(body_of(body), c.body) << c.name;
    EXPECT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kNoData) << c.name;
    EXPECT_EQ(mc_codec::wire_stat_in(k.wire), c.stream.size()) << c.name;
    EXPECT_EQ(mc_codec::wire_stat_packets(k.wire), 1u) << c.name;
    EXPECT_EQ(mc_codec::wire_stat_compressed(k.wire), c.compressed) << c.name;
    EXPECT_EQ(mc_codec::wire_stat_inflated(k.wire), c.compressed ? c.body.size() + 1 : 0) << c.name;
  }
}

TEST(WireRead, SeveralFramesInOneReceiveAreReadInOrder) {
  Conn k;
  mc_codec::wire_set_threshold(k.wire, 64);
  const Buf big = pattern(300);
  k.send_peer(cat({frame_plain(1, hex("01")), frame_zlib(2, big), frame_plain(3, {})}));
  bytes::Bytes body;
  const int32_t ids[] = {1, 2, 3};
  const Buf bodies[] = {hex("01"), big, {}};
  for (int i = 0; i < 3; ++i) {
    const auto r = mc_codec::wire_read_packet(k.wire, body);
    ASSERT_EQ(r.code, mc_codec::kOk);
    EXPECT_EQ(r.value, ids[i]);
    EXPECT_EQ(body_of(body), bodies[i]);
  }
  EXPECT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kNoData);
  EXPECT_EQ(k.wire.consumed, k.wire.filled);
}

constexpr size_t kWholeFrame = SIZE_MAX;

struct BadFrame {
  const char* name;
  int32_t threshold;
  Buf stream;
  int32_t code;
  size_t consumed;  // bytes the failed read took; kWholeFrame: all of them
  int32_t peek;     // what a peek gives first (consuming nothing)
};

// A peek refuses, with the read's code, what a read refuses before
// inflating; what only a whole inflate shows, it leaves to the read.
TEST(WireRead, MalformedFramesGetTheirCode) {
  const Buf body = pattern(40);
  const Buf over_limit = cat({varint(8388609), zlib_oracle(cat({varint(3), body}))});
  const Buf not_zlib = cat({varint(10), hex("01 02 03 04 05 06 07 08")});
  const int32_t kMalformed = mc_codec::kMalformed, kTooLarge = mc_codec::kTooLarge, kOk = mc_codec::kOk;
  const BadFrame cases[] = {
      {"zero length", -1, hex("00"), kMalformed, 0, kMalformed},
      {"length prefix longer than five bytes", -1, hex("80 80 80 80 80 01"), kMalformed, 0, kMalformed},
      {"negative length", -1, hex("ff ff ff ff 0f 00"), kMalformed, 0, kMalformed},
      {"length over the limit", -1, varint(2097153), kTooLarge, 0, kTooLarge},
      {"largest VarInt length", -1, hex("ff ff ff ff 07"), kTooLarge, 0, kTooLarge},
      {"negative packet id", -1, hex("05 ff ff ff ff 0f"), kMalformed, kWholeFrame, kMalformed},
      {"packet id cut by the frame", -1, hex("01 80 00"), kMalformed, 2, kMalformed},
      {"negative data length", 0, hex("06 ff ff ff ff 0f 00"), kMalformed, kWholeFrame, kMalformed},
      {"data length cut by the frame", 0, hex("02 80 80"), kMalformed, kWholeFrame, kMalformed},
      {"data length over the limit", 0, cat({varint(static_cast<int32_t>(over_limit.size())), over_limit}),
       kTooLarge, kWholeFrame, kTooLarge},
      {"inflates to fewer bytes than declared", 0, frame_zlib(3, body, 42), mc_codec::kCodecFailed, kWholeFrame,
       kOk},
      {"inflates to more bytes than declared", 0, frame_zlib(3, body, 40), mc_codec::kCodecFailed, kWholeFrame,
       kOk},
      {"not a zlib stream", 0, cat({varint(static_cast<int32_t>(not_zlib.size())), not_zlib}),
       mc_codec::kCodecFailed, kWholeFrame, mc_codec::kCodecFailed},
      {"compressed negative packet id", 0, frame_zlib_payload(hex("ff ff ff ff 0f")), kMalformed, kWholeFrame,
       kMalformed},
      {"compressed packet id cut", 0, frame_zlib_payload(hex("80")), kMalformed, kWholeFrame, kMalformed},
      {"plain negative packet id", 0, hex("06 00 ff ff ff ff 0f"), kMalformed, kWholeFrame, kMalformed},
      {"stream longer than an encoder makes of its data", 0, frame_behind_empty_blocks(400, 3, body), kMalformed,
       kWholeFrame, kMalformed},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    k.send_peer(c.stream);
    mc_codec::Peek peek;
    EXPECT_EQ(mc_codec::wire_peek_frame(k.wire, peek).code, c.peek) << c.name;
    EXPECT_EQ(k.wire.consumed, 0u) << c.name;
    bytes::Bytes out;
    EXPECT_EQ(mc_codec::wire_read_packet(k.wire, out).code, c.code) << c.name;
    EXPECT_EQ(k.wire.consumed, c.consumed == kWholeFrame ? c.stream.size() : c.consumed) << c.name;
    if (c.code == mc_codec::kTooLarge) {
      EXPECT_EQ(k.wire.inflated.cap, 0u) << c.name;  // nothing grown for a refused size
    }
  }
}

TEST(WireRead, PeerClosingGivesClosed) {
  const Buf cases[] = {{}, hex("05 00 01")};  // nothing buffered, half a frame
  for (const auto& sent : cases) {
    Conn k;
    k.send_peer(sent);
    ::shutdown(k.peer, SHUT_WR);
    bytes::Bytes out;
    EXPECT_EQ(mc_codec::wire_read_packet(k.wire, out).code, mc_codec::kClosed) << sent.size();
  }
}

// ---- taking in ahead of reading ----

// A wire takes in what its socket holds, none of it framed, up to the
// bound of bytes waiting unread: a peer that sent less and closed has it
// all taken and its end met (kClosed), one that sent more has exactly the
// bound taken, and the rest once frames are read; the reads then give
// every frame in order and meet the same end. Bounds below and above a
// receive's 64 KiB, frames that straddle them.
TEST(WireTakeIn, TakesWhatTheSocketHoldsUpToItsBoundThenItsEnd) {
  struct Case {
    const char* what;
    int frames;        // of 10,000 bytes each
    uint64_t most;
  };
  const Case cases[] = {
      {"less than the bound, then the end", 5, 1 << 20},
      {"more than a small bound", 5, 15000},
      {"more than a bound past one receive", 40, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conn k;
    Buf all;
    for (int i = 0; i < c.frames; ++i) all = cat({all, frame_off(i, pattern(9998 - (i > 127 ? 1 : 0)))});
    std::thread writer([&] {
      k.send_peer(all);
      ::shutdown(k.peer, SHUT_WR);
    });
    int read = 0;
    for (int rounds = 0; rounds < 10000 && read < c.frames; ++rounds) {
      const mc_codec::Result r = mc_codec::wire_take_in(k.wire, c.most);
      const uint64_t unread = k.wire.filled - k.wire.consumed;
      const bool fine = (r.code == mc_codec::kOk || r.code == mc_codec::kClosed) && unread <= c.most &&
                        k.wire.recv_cap <= 2 * std::max<uint64_t>(c.most, mc_codec::kFirstReceiveBuffer);
      EXPECT_TRUE(fine) << "code " << r.code << ", " << unread << " unread, a buffer of " << k.wire.recv_cap;
      if (!fine) break;
      if (r.code == mc_codec::kOk && unread < c.most) {
        pollfd p{k.wire.sock.fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      bytes::Bytes body;
      const mc_codec::Result got = mc_codec::wire_read_packet(k.wire, body);
      EXPECT_EQ(got.code, mc_codec::kOk) << "frame " << read;
      if (got.code != mc_codec::kOk) break;
      EXPECT_EQ(got.value, read);
      ++read;
    }
    // Whatever is left is read off, so that the writer ends.
    uint8_t rest[65536];
    for (pollfd p{k.wire.sock.fd, POLLIN, 0}; read < c.frames && ::poll(&p, 1, 1000) > 0;)
      if (::recv(k.wire.sock.fd, rest, sizeof rest, 0) <= 0) break;
    writer.join();
    EXPECT_EQ(read, c.frames);
    EXPECT_EQ(mc_codec::wire_take_in(k.wire, c.most).code, mc_codec::kClosed);
    bytes::Bytes body;
    EXPECT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kClosed);
  }
}

// ---- peeking ----

struct PeekCase {
  const char* name;
  int32_t threshold;
  Buf stream;
  int32_t id;             // what the peek reports (-1: not shown by the first bytes)
  uint64_t packet_bytes;  // id and body as a read hands them out
  int32_t read_code;      // what the read that follows gives
};

// A peek tells a whole frame's id and sizes without consuming it and,
// for a compressed frame, inflates at most the id's five bytes (none are
// counted as inflated); the read that follows sees the same frame.
TEST(WirePeek, TellsIdAndSizesWithoutTakingOrInflating) {
  const Buf bomb(8388600, 0);
  const Buf runs(1000, 0x80);  // one literal, then a run: the id never ends
  const PeekCase cases[] = {
      {"off", -1, hex("03 00 01 02"), 0, 3, mc_codec::kOk},
      {"threshold, sent plain", 256, frame_plain(0x2b, pattern(300)), 0x2b, 301, mc_codec::kOk},
      {"compressed, shorter than an id's bytes", 256, frame_zlib(0x21, hex("aa bb")), 0x21, 3, mc_codec::kOk},
      {"compressed two-byte id", 256, frame_zlib(300, pattern(5000)), 300, 5002, mc_codec::kOk},
      {"compressed to 8 MiB", 256, frame_zlib(0x70, bomb), 0x70, 8388601, mc_codec::kOk},
      {"compressed id cut by a run", 256, frame_zlib_payload(runs), -1, 1000, mc_codec::kMalformed},
      {"inflates to more than declared", 0, frame_zlib(3, pattern(40), 40), 3, 40, mc_codec::kCodecFailed},
      {"id behind more stream than a peek inflates", 256, frame_behind_empty_blocks(150, 0x21, Buf(20000, 0)), -1,
       20001, mc_codec::kOk},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    k.send_peer(c.stream);
    mc_codec::Peek peek;
    for (int twice = 0; twice < 2; ++twice) {
      ASSERT_EQ(mc_codec::wire_peek_frame(k.wire, peek).code, mc_codec::kOk) << c.name;
      EXPECT_EQ(peek.id, c.id) << c.name;
      EXPECT_EQ(peek.frame_bytes, c.stream.size()) << c.name;
      EXPECT_EQ(peek.packet_bytes, c.packet_bytes) << c.name;
      EXPECT_EQ(k.wire.consumed, 0u) << c.name;
      EXPECT_LE(k.wire.inflated.len, 5u) << c.name;
      EXPECT_EQ(mc_codec::wire_stat_inflated(k.wire), 0u) << c.name;
    }
    bytes::Bytes body;
    const auto r = mc_codec::wire_read_packet(k.wire, body);
    EXPECT_EQ(r.code, c.read_code) << c.name;
    if (r.code == mc_codec::kOk && c.id >= 0) {
      EXPECT_EQ(r.value, c.id) << c.name;
    }
  }
}

// A skipped frame is gone unread: the next frame is read whole, and the
// skipped one counts as received but inflated nothing.
TEST(WirePeek, SkippingDropsTheFrameUnread) {
  Conn k;
  mc_codec::wire_set_threshold(k.wire, 256);
  const Buf big = pattern(3000);
  k.send_peer(cat({frame_zlib(0x70, Buf(1 << 20, 0)), frame_zlib(7, big)}));
  mc_codec::Peek peek;
  ASSERT_EQ(mc_codec::wire_peek_frame(k.wire, peek).code, mc_codec::kOk);
  mc_codec::wire_skip_frame(k.wire, peek);
  bytes::Bytes body;
  const auto r = mc_codec::wire_read_packet(k.wire, body);
  ASSERT_EQ(r.code, mc_codec::kOk);
  EXPECT_EQ(r.value, 7);
  EXPECT_EQ(body_of(body), big);
  EXPECT_EQ(mc_codec::wire_stat_packets(k.wire), 2u);
  EXPECT_EQ(mc_codec::wire_stat_inflated(k.wire), big.size() + 1);
  EXPECT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kNoData);
}

TEST(WireRead, LargestIncomingFrameIsAccepted) {
  Conn k;
  const Buf body = pattern(2097151);  // id 0 + body = 2,097,152
  const Buf stream = frame_off(0, body);
  std::thread writer([&] { k.send_peer(stream); });
  bytes::Bytes out;
  const auto r = k.read_blocking(out);
  writer.join();
  ASSERT_EQ(r.code, mc_codec::kOk);
  EXPECT_EQ(body_of(out), body);
}

// A large frame grows the receive buffer; the first read after the frames
// behind it gives that back, so one frame does not hold megabytes for the
// rest of a session, and the frame queued behind the large one is read
// intact. Plain and compressed frames (the latter random, so it stays
// large on the wire) alike.
TEST(WireRead, ALargeFramesReceiveBufferIsGivenBackAfterIt) {
  const Buf small = pattern(30);
  const Buf big = random_bytes(2000000, 7);
  struct Case {
    const char* name;
    int32_t threshold;
    Buf stream;
  };
  const Case cases[] = {
      {"plain", -1, cat({frame_off(5, big), frame_off(7, small)})},
      {"compressed", 0, cat({frame_zlib(5, big), frame_zlib(7, small)})},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    std::thread writer([&] { k.send_peer(c.stream); });
    bytes::Bytes out;
    const auto first = k.read_blocking(out);
    writer.join();
    ASSERT_EQ(first.code, mc_codec::kOk) << c.name;
    EXPECT_EQ(first.value, 5) << c.name;
    EXPECT_EQ(body_of(out), big) << c.name;
    EXPECT_GT(k.wire.recv_cap, mc_codec::kFirstReceiveBuffer) << c.name;
    const auto next = k.read_blocking(out);
    ASSERT_EQ(next.code, mc_codec::kOk) << c.name;
    EXPECT_EQ(next.value, 7) << c.name;
    EXPECT_EQ(body_of(out), small) << c.name;
    EXPECT_EQ(mc_codec::wire_read_packet(k.wire, out).code, mc_codec::kNoData) << c.name;
    EXPECT_EQ(k.wire.recv_cap, mc_codec::kFirstReceiveBuffer) << c.name;
  }
}

// ---- sending ----

struct Golden {
  const char* name;
  int32_t threshold;
  int32_t id;
  Buf body;
  Buf wire;
};

TEST(WireSend, FramesMatchGoldenBytes) {
  const Buf body254 = pattern(254);
  const Golden cases[] = {
      {"off", -1, 0x00, hex("01 02"), hex("03 00 01 02")},
      {"off, negative id", -1, -1, {}, hex("05 ff ff ff ff 0f")},
      {"threshold 256, small", 256, 0x00, hex("01 02"), hex("04 00 00 01 02")},
      {"threshold 256, 255 bytes stay plain", 256, 0x10, body254, cat({hex("80 02 00 10"), body254})},
      {"threshold 0 compresses one byte", 0, 0x00, {}, hex("0a 01 78 9c 63 00 00 00 01 00 01")},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    bytes::Bytes body;
    bytes::put_raw(body, c.body.data(), c.body.size());
    const auto r = mc_codec::wire_send_packet(k.wire, c.id, body);
    EXPECT_EQ(r.code, mc_codec::kOk) << c.name;
    EXPECT_EQ(r.value, static_cast<int64_t>(c.wire.size())) << c.name;
    EXPECT_EQ(k.drain_peer(), c.wire) << c.name;
    bytes::bytes_free(body);
  }
}

// Splits a compressed frame and inflates it with the oracle: the packet.
Buf inflate_frame(const Buf& frame) {
  bytes::Bytes v;
  v.data = const_cast<uint8_t*>(frame.data());
  v.cap = v.len = frame.size();
  const int32_t frame_len = bytes::get_varint(v).value;
  EXPECT_EQ(static_cast<uint64_t>(frame_len), frame.size() - v.pos);
  const int32_t data_len = bytes::get_varint(v).value;
  const Buf z(frame.begin() + static_cast<ptrdiff_t>(v.pos), frame.end());
  return unzlib_oracle(z, static_cast<size_t>(data_len));
}

TEST(WireSend, PacketsAtOrAboveTheThresholdAreCompressed) {
  struct Case {
    int32_t threshold;
    int32_t id;
    Buf body;
  };
  const Case cases[] = {
      {256, 0x01, pattern(255)},            // id + body = 256
      {0, 0x00, {}},                        // threshold 0: even one byte
      {64, 0x300, random_bytes(20000, 1)},  // incompressible
      {64, 0x20, pattern(1000000)},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    Buf got;
    const auto r = k.send_collecting(c.id, c.body, got);
    ASSERT_EQ(r.code, mc_codec::kOk);
    EXPECT_EQ(static_cast<size_t>(r.value), got.size());
    EXPECT_EQ(inflate_frame(got), cat({varint(c.id), c.body}));
  }
}

// Connections that send from one thread share one lent encoder: each keeps
// compressing correctly, closing one leaves the encoder to the others, and a
// wire that had made its own encoder gives it back when it is lent one.
TEST(WireSend, WiresShareALentEncoder) {
  mc_codec::Compressor* shared = mc_codec::compressor_new();
  ASSERT_NE(shared, nullptr);
  {
    Conn a, b, own;
    mc_codec::wire_set_threshold(own.wire, 0);
    Buf got;
    ASSERT_EQ(own.send_collecting(0x21, pattern(3000), got).code, mc_codec::kOk);
    ASSERT_NE(own.wire.compressor, nullptr);
    for (Conn* k : {&a, &b, &own}) {
      mc_codec::wire_lend_compressor(k->wire, shared);
      mc_codec::wire_set_threshold(k->wire, 64);
    }
    const Buf bodies[] = {pattern(5000), random_bytes(2000, 7), pattern(70000)};
    for (int round = 0; round < 2; ++round) {
      for (const Buf& body : bodies) {
        for (Conn* k : {&a, &b, &own}) {
          if (round == 1 && k == &a) continue;
          Buf frame;
          ASSERT_EQ(k->send_collecting(0x22, body, frame).code, mc_codec::kOk);
          EXPECT_EQ(inflate_frame(frame), cat({varint(0x22), body}));
        }
      }
      if (round == 0) mc_codec::wire_close(a.wire);
    }
  }
  mc_codec::compressor_free(shared);  // once, after every wire let go of it
}

// Raw DEFLATE blocks of a piece, none final, ending on a byte boundary:
// zlib's sync flush, an independent maker of the same form.
Buf sync_flushed_blocks(const Buf& raw) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Buf out(deflateBound(&z, raw.size()) + 16);
  z.next_in = const_cast<uint8_t*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

TEST(WireSend, APieceMadeAheadGivesTheSamePacket) {
  const Buf raw = pattern(5000);
  const Buf blocks = sync_flushed_blocks(raw);
  const mc_codec::Piece piece{raw.data(), raw.size(), blocks.data(), blocks.size()};
  struct Case {
    int32_t threshold;
    Buf body;
    uint64_t at;
    bool spliced;  // the frame carries the piece's blocks
  };
  const Buf around = random_bytes(300, 9);
  const Case cases[] = {
      {256, cat({around, raw, around}), around.size(), true},
      {256, cat({raw}), 0, true},
      {256, cat({around, raw}), around.size(), true},
      {256, cat({around, raw}), around.size() + 1, false},  // not there: compressed whole
      {-1, cat({around, raw}), around.size(), false},       // compression off: plain
      {9000, cat({around, raw}), around.size(), false},     // under the threshold: plain
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " at " + std::to_string(c.at));
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    bytes::Bytes body;
    bytes::put_raw(body, c.body.data(), c.body.size());
    const auto r = mc_codec::wire_send_with_piece(k.wire, 0x28, body, c.at, piece);
    ASSERT_EQ(r.code, mc_codec::kOk);
    const Buf got = k.drain_peer();
    EXPECT_EQ(static_cast<size_t>(r.value), got.size());
    const Buf packet = cat({varint(0x28), c.body});
    if (c.threshold < 0) {
      EXPECT_EQ(got, cat({varint(static_cast<int32_t>(packet.size())), packet}));
    } else if (static_cast<int32_t>(packet.size()) < c.threshold) {
      EXPECT_EQ(got, cat({varint(static_cast<int32_t>(packet.size()) + 1), varint(0), packet}));
    } else {
      EXPECT_EQ(inflate_frame(got), packet);
      const bool carries = std::search(got.begin(), got.end(), blocks.begin(), blocks.end()) != got.end();
      EXPECT_EQ(carries, c.spliced);
    }
    bytes::bytes_free(body);
  }
}

TEST(WireSend, FramesThatDoNotFitThreeLengthBytesAreRefused) {
  struct Case {
    const char* name;
    int32_t threshold;
    Buf body;  // sent with packet id 0 (one byte)
    int32_t code;
  };
  const size_t max_frame = 2097151;  // the largest 3-byte VarInt
  const Case cases[] = {
      {"off, largest frame", -1, Buf(max_frame - 1, 0), mc_codec::kOk},
      {"off, one byte more", -1, Buf(max_frame, 0), mc_codec::kTooLarge},
      {"plain, largest frame", INT32_MAX, Buf(max_frame - 2, 0), mc_codec::kOk},
      {"plain, the data length pushes it over", INT32_MAX, Buf(max_frame - 1, 0), mc_codec::kTooLarge},
      {"compressed, largest packet", 256, Buf(max_frame, 0), mc_codec::kOk},
      {"compressed, packet over the limit", 256, Buf(max_frame + 1, 0), mc_codec::kTooLarge},
      {"compressed but still too long", 256, random_bytes(max_frame - 100, 2), mc_codec::kTooLarge},
  };
  for (const auto& c : cases) {
    Conn k;
    mc_codec::wire_set_threshold(k.wire, c.threshold);
    Buf got;
    const auto r = k.send_collecting(0, c.body, got);
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.code != mc_codec::kOk) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(got.size(), static_cast<size_t>(r.value)) << c.name;
    size_t prefix = 0;
    uint64_t frame_len = 0;
    while (prefix < got.size() && prefix < 5) {
      frame_len |= static_cast<uint64_t>(got[prefix] & 0x7F) << (7 * prefix);
      if (!(got[prefix++] & 0x80)) break;
    }
    EXPECT_LE(prefix, 3u) << c.name;
    EXPECT_EQ(frame_len, got.size() - prefix) << c.name;
  }
}

// A peer that never reads: shrink the buffers so one frame overflows them.
void stop_reading(int wire_fd, int peer_fd) {
  const int small = 4096;
  ::setsockopt(wire_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(peer_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

struct FakeClock {
  int calls = 0;
  int64_t waited_ms = 0;
};

TEST(WireSend, SlowPeerFailsAfterTheCountedWait) {
  Conn k;
  stop_reading(k.wire.sock.fd, k.peer);
  FakeClock clock;
  const mc_codec::WriteWait wait{&clock, [](void* env, int32_t, int32_t ms) {
                                   auto* c = static_cast<FakeClock*>(env);
                                   c->calls += 1;
                                   c->waited_ms += ms;
                                 }};
  bytes::Bytes body;
  bytes::put_zero(body, 1 << 20);
  const auto r = mc_codec::wire_send_with(k.wire, 1, body, wait);
  EXPECT_EQ(r.code, mc_codec::kIoError);
  EXPECT_EQ(clock.calls, 60);
  EXPECT_EQ(clock.waited_ms, 3000);
  EXPECT_EQ(k.wire.sock.last_error, -EAGAIN);
  bytes::bytes_free(body);
}

TEST(WireSend, SlowPeerHoldsARealSendForAboutThreeSeconds) {
  Conn k;
  stop_reading(k.wire.sock.fd, k.peer);
  bytes::Bytes body;
  bytes::put_zero(body, 1 << 20);
  const auto start = std::chrono::steady_clock::now();
  mc_codec::Result r{};
  // The hold is a wait for the peer: idle time, which a busy machine does
  // not stretch as it stretches the wall-clock time.
  const auto idle = test_support::idle_during([&] { r = mc_codec::wire_send_packet(k.wire, 1, body); });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.code, mc_codec::kIoError);
  EXPECT_GE(ms, 2900);
  EXPECT_LT(idle, std::chrono::seconds(10));
  bytes::bytes_free(body);
}

TEST(WireSend, AClosedPeerFailsTheSendWithoutASignal) {
  Conn k;
  ::close(k.peer);
  k.peer = -1;
  bytes::Bytes body;
  bytes::put_u8(body, 1);
  EXPECT_EQ(mc_codec::wire_send_packet(k.wire, 0, body).code, mc_codec::kIoError);
  EXPECT_EQ(k.wire.sock.last_error, -EPIPE);
  bytes::bytes_free(body);
}

// ---- compression both ways, cipher ----

TEST(WireBothWays, PacketsSurviveARoundTripBetweenTwoWires) {
  Conn k;
  Wire other;
  mc_codec::Socket s;
  s.fd = k.peer;
  mc_codec::wire_open(other, s);
  k.peer = -1;  // owned by `other` now
  mc_codec::wire_set_threshold(k.wire, 128);
  mc_codec::wire_set_threshold(other, 128);
  const size_t sizes[] = {0, 1, 126, 127, 128, 1000, 60000};
  uint64_t compressed = 0;
  for (size_t n : sizes) {
    const Buf payload = random_bytes(n, static_cast<unsigned>(n));
    bytes::Bytes body;
    bytes::put_raw(body, payload.data(), payload.size());
    ASSERT_EQ(mc_codec::wire_send_packet(k.wire, 0x42, body).code, mc_codec::kOk) << n;
    bytes::Bytes got;
    const auto r = mc_codec::wire_read_packet(other, got);
    ASSERT_EQ(r.code, mc_codec::kOk) << n;
    EXPECT_EQ(r.value, 0x42);
    EXPECT_EQ(body_of(got), payload) << n;
    if (n + 1 >= 128) ++compressed;
    bytes::bytes_free(body);
  }
  EXPECT_EQ(mc_codec::wire_stat_compressed(other), compressed);
  EXPECT_EQ(mc_codec::wire_stat_packets(other), std::size(sizes));
  mc_codec::wire_close(other);
}

constexpr uint8_t kSecret[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(WireCipher, SentFramesDecryptWithAnIndependentCfb8) {
  Conn k;
  mc_codec::wire_enable_encryption(k.wire, kSecret);
  EXPECT_TRUE(mc_codec::wire_encrypted(k.wire));
  CfbOracle decrypt(kSecret, false);
  const Buf bodies[] = {hex("01 02"), pattern(300), {}};
  for (const auto& b : bodies) {
    bytes::Bytes body;
    bytes::put_raw(body, b.data(), b.size());
    ASSERT_EQ(mc_codec::wire_send_packet(k.wire, 9, body).code, mc_codec::kOk);
    EXPECT_EQ(decrypt.run(k.drain_peer()), frame_off(9, b));
    bytes::bytes_free(body);
  }
}

TEST(WireCipher, EncipheredStreamFedOneByteAtATimeIsRead) {
  Conn k;
  mc_codec::wire_enable_encryption(k.wire, kSecret);
  mc_codec::wire_set_threshold(k.wire, 32);
  CfbOracle encrypt(kSecret, true);
  const Buf big = pattern(500);
  const Buf stream = encrypt.run(cat({frame_plain(1, hex("05")), frame_zlib(2, big)}));
  bytes::Bytes out;
  std::vector<int64_t> ids;
  for (uint8_t byte : stream) {
    k.send_peer({byte});
    const auto r = mc_codec::wire_read_packet(k.wire, out);
    if (r.code == mc_codec::kOk) {
      ids.push_back(r.value);
    } else {
      ASSERT_EQ(r.code, mc_codec::kNoData);
    }
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(body_of(out), big);
}

// A cipher call that fails ends the stream both ways: nothing unciphered
// is read or sent.
TEST(WireCipher, FailingCipherIsAnError) {
  Conn k;
  mc_codec::wire_enable_encryption(k.wire, kSecret);
  k.wire.key.rounds = 12;  // a key the CFB8 calls refuse
  bytes::Bytes body;
  bytes::put_raw(body, hex("01 02").data(), 2);
  EXPECT_EQ(mc_codec::wire_send_packet(k.wire, 9, body).code, mc_codec::kCodecFailed);
  EXPECT_TRUE(k.drain_peer().empty());
  k.send_peer(hex("03 00 01 02"));
  bytes::Bytes out;
  EXPECT_EQ(mc_codec::wire_read_packet(k.wire, out).code, mc_codec::kCodecFailed);
  bytes::bytes_free(body);
}

// ---- small operations ----

// ---- the output queue of a corked wire ----

// Sends one packet; the result's code.
int32_t send_packet(Wire& w, int32_t id, const Buf& payload) {
  bytes::Bytes body;
  bytes::put_raw(body, payload.data(), payload.size());
  const int32_t code = mc_codec::wire_send_packet(w, id, body).code;
  bytes::bytes_free(body);
  return code;
}

// Whatever the peer receives within a short while, until it goes quiet.
Buf drain_peer_waiting(Conn& k) {
  Buf got;
  for (;;) {
    const Buf part = k.drain_peer();
    got.insert(got.end(), part.begin(), part.end());
    pollfd p{k.peer, POLLIN, 0};
    if (part.empty() && ::poll(&p, 1, 50) <= 0) return got;
  }
}

// A corked wire writes nothing until it is flushed, then the whole tick's
// frames in one call, byte for byte what an open wire writes packet by
// packet: plain and compressed frames, and a continuing cipher stream.
TEST(WireQueue, CorkedFramesLeaveInOneFlushAsAnOpenWireSendsThem) {
  struct Case {
    const char* name;
    int32_t threshold;
    bool cipher;
  };
  const Case cases[] = {
      {"plain", -1, false},
      {"threshold", 256, false},
      {"cipher", 64, true},
  };
  const std::pair<int32_t, Buf> packets[] = {
      {0x00, hex("01 02")}, {0x2b, pattern(300)}, {0x64, {}}, {0x24, random_bytes(5000, 7)}, {0x1a, pattern(255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn corked, open;
    for (Conn* k : {&corked, &open}) {
      mc_codec::wire_set_threshold(k->wire, c.threshold);
      if (c.cipher) mc_codec::wire_enable_encryption(k->wire, kSecret);
    }
    mc_codec::wire_cork(corked.wire, true);
    Buf expected, oracle;
    for (const auto& [id, body] : packets) {
      ASSERT_EQ(send_packet(open.wire, id, body), mc_codec::kOk);
      ASSERT_EQ(send_packet(corked.wire, id, body), mc_codec::kOk);
      oracle = cat({oracle, frame_off(id, body)});
    }
    expected = drain_peer_waiting(open);
    EXPECT_TRUE(corked.drain_peer().empty());  // nothing before the flush
    EXPECT_EQ(mc_codec::wire_queued(corked.wire), expected.size());
    const auto r = mc_codec::wire_flush(corked.wire, 0);
    EXPECT_EQ(r.code, mc_codec::kOk);
    EXPECT_EQ(static_cast<size_t>(r.value), expected.size());
    EXPECT_EQ(mc_codec::wire_queued(corked.wire), 0u);
    const Buf got = drain_peer_waiting(corked);
    EXPECT_EQ(got, expected);
    if (c.threshold < 0) {
      EXPECT_EQ(got, oracle);
    }
    if (c.cipher) {
      Conn plain;
      mc_codec::wire_set_threshold(plain.wire, c.threshold);
      for (const auto& [id, body] : packets) ASSERT_EQ(send_packet(plain.wire, id, body), mc_codec::kOk);
      CfbOracle decrypt(kSecret, false);
      EXPECT_EQ(decrypt.run(got), drain_peer_waiting(plain));
    }
  }
}

// A peer that reads slowly: each flush writes what the socket takes and
// keeps the rest in order; the stream arrives whole. A peer that then takes
// nothing for 3000 ms of flushes fails the wire, which queues nothing more.
TEST(WireQueue, ASlowPeerGetsTheRestLaterAndAStalledOneFails) {
  Conn k;
  stop_reading(k.wire.sock.fd, k.peer);
  mc_codec::wire_cork(k.wire, true);
  Buf oracle;
  for (int i = 0; i < 40; ++i) {
    const Buf body = random_bytes(1000 + static_cast<size_t>(i), static_cast<unsigned>(i));
    ASSERT_EQ(send_packet(k.wire, i, body), mc_codec::kOk);
    oracle = cat({oracle, frame_off(i, body)});
  }
  Buf got;
  int flushes = 0;
  while (mc_codec::wire_queued(k.wire) > 0 && flushes < 1000) {
    const auto r = mc_codec::wire_flush(k.wire, 0);
    ASSERT_NE(r.code, mc_codec::kIoError);
    ++flushes;
    const Buf part = k.drain_peer();
    got.insert(got.end(), part.begin(), part.end());
  }
  got = cat({got, k.drain_peer()});
  EXPECT_GT(flushes, 1);  // the socket took it in parts
  EXPECT_EQ(got, oracle);

  ASSERT_EQ(send_packet(k.wire, 1, random_bytes(200000, 9)), mc_codec::kOk);
  struct Step {
    int64_t now;
    int32_t code;
  };
  // The first flush fills the socket (progress), the next ones take nothing.
  const Step steps[] = {{1000, mc_codec::kOk}, {1000, mc_codec::kNoData}, {3999, mc_codec::kNoData},
                        {4000, mc_codec::kIoError}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.now);
    EXPECT_EQ(mc_codec::wire_flush(k.wire, st.now).code, st.code);
  }
  EXPECT_TRUE(k.wire.out_failed);
  EXPECT_EQ(mc_codec::wire_queued(k.wire), 0u);
  EXPECT_EQ(send_packet(k.wire, 2, hex("01")), mc_codec::kIoError);
  EXPECT_EQ(mc_codec::wire_drain(k.wire).code, mc_codec::kIoError);
}

// The queue is bounded: the send that would take it past kMaxQueued fails
// and leaves the wire failed (its owner closes the connection).
TEST(WireQueue, TheQueueIsBounded) {
  Conn k;
  mc_codec::wire_cork(k.wire, true);
  const Buf body = pattern(static_cast<size_t>(mc_codec::kMaxFrameOut) - 2);  // frames of 2,097,153 bytes
  uint64_t queued = 0;
  int sends = 0;
  int32_t code = mc_codec::kOk;
  while (code == mc_codec::kOk && sends < 10) {
    code = send_packet(k.wire, 1, body);
    if (code == mc_codec::kOk) queued = mc_codec::wire_queued(k.wire);
    ++sends;
  }
  EXPECT_EQ(code, mc_codec::kTooLarge);
  EXPECT_EQ(sends, 4);
  EXPECT_EQ(queued, 3u * 2097153u);  // a fourth frame would pass 8 MiB
  EXPECT_TRUE(k.wire.out_failed);
}

// Draining before a close writes the whole queue, waiting for the peer as
// an open wire's send does: a peer that never reads fails it after 60 waits.
TEST(WireQueue, DrainWritesEverythingOrFailsAfterTheCountedWait) {
  Conn k;
  mc_codec::wire_cork(k.wire, true);
  ASSERT_EQ(send_packet(k.wire, 0x1a, hex("01 02 03")), mc_codec::kOk);
  ASSERT_EQ(send_packet(k.wire, 0x00, {}), mc_codec::kOk);
  const auto r = mc_codec::wire_drain(k.wire);
  EXPECT_EQ(r.code, mc_codec::kOk);
  EXPECT_EQ(r.value, 7);
  EXPECT_EQ(k.drain_peer(), cat({frame_off(0x1a, hex("01 02 03")), frame_off(0x00, {})}));

  Conn stuck;
  stop_reading(stuck.wire.sock.fd, stuck.peer);
  mc_codec::wire_cork(stuck.wire, true);
  ASSERT_EQ(send_packet(stuck.wire, 1, Buf(1 << 20)), mc_codec::kOk);
  FakeClock clock;
  const mc_codec::WriteWait wait{&clock, [](void* env, int32_t, int32_t ms) {
                                   auto* c = static_cast<FakeClock*>(env);
                                   c->calls += 1;
                                   c->waited_ms += ms;
                                 }};
  EXPECT_EQ(mc_codec::wire_drain_with(stuck.wire, wait).code, mc_codec::kIoError);
  EXPECT_EQ(clock.calls, 60);
  EXPECT_TRUE(stuck.wire.out_failed);
}

// Read-once: after a receive that took less than it was offered, reads
// answer "no data yet" without asking the socket until the wire is
// rearmed; then the frames that came meanwhile are read, none lost.
TEST(WireQueue, ReadOnceTrustsAShortReceiveUntilRearmed) {
  Conn k;
  mc_codec::wire_read_once(k.wire, true);
  k.send_peer(cat({frame_off(1, hex("aa")), frame_off(2, hex("bb"))}));
  bytes::Bytes body;
  for (int32_t id : {1, 2}) {
    const auto r = mc_codec::wire_read_packet(k.wire, body);
    ASSERT_EQ(r.code, mc_codec::kOk);
    EXPECT_EQ(r.value, id);
  }
  k.send_peer(frame_off(3, hex("cc")));
  EXPECT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kNoData);
  EXPECT_EQ(mc_codec::wire_read_packet(k.wire, body).code, mc_codec::kNoData);
  mc_codec::wire_rearm(k.wire);
  const auto r = mc_codec::wire_read_packet(k.wire, body);
  ASSERT_EQ(r.code, mc_codec::kOk);
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(body_of(body), hex("cc"));
}

TEST(WireState, OpenCloseAndOptions) {
  Conn k;
  EXPECT_EQ(k.wire.threshold, -1);
  EXPECT_FALSE(mc_codec::wire_encrypted(k.wire));
  EXPECT_TRUE(mc_codec::wire_timeout(k.wire, 1500));
  k.send_peer(hex("03 00 01 02"));
  bytes::Bytes out;
  ASSERT_EQ(mc_codec::wire_read_packet(k.wire, out).code, mc_codec::kOk);
  EXPECT_EQ(k.wire.recv_cap, mc_codec::kFirstReceiveBuffer);

  bytes::Bytes rest;
  mc_codec::wire_view_rest(rest, out);
  EXPECT_EQ(body_of(rest), hex("01 02"));
  EXPECT_EQ(rest.pos, 0u);

  mc_codec::wire_close(k.wire);
  EXPECT_EQ(k.wire.sock.fd, -1);
  EXPECT_EQ(k.wire.recv_data, nullptr);
  EXPECT_EQ(k.wire.recv_cap, 0u);
  EXPECT_EQ(mc_codec::wire_stat_packets(k.wire), 1u);  // counters stay
  EXPECT_FALSE(mc_codec::wire_timeout(k.wire, 10));
  EXPECT_EQ(k.wire.sock.last_error, -EBADF);
  EXPECT_EQ(mc_codec::wire_read_packet(k.wire, out).code, mc_codec::kIoError);
}

}  // namespace
