// A scripted game client for end-to-end tests, written from the protocol:
// raw TCP on loopback, VarInt-framed packets, zlib (the oracle library) for
// compressed frames once the server has sent Set Compression.
//
// Reads block. One that waits for a packet the test expects (read(),
// closes()) waits as long as the test's work goes on, the server's included,
// and gives up only once that work has sat idle for test_support::kWaitBound
// (tests/support/bounded.h): a slow server on a busy machine is waited for.
// One given a time (read(wait), closed_within) waits that long on the
// clock: a probe, for a test that asks what comes meanwhile or drains what
// has come. A read that gives up or hits the end of the stream returns
// nothing and says which in `last`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/bounded.h"

namespace wire_client {

using Clock = std::chrono::steady_clock;

// ---- body building ----

inline void put_varint(std::string& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  do {
    uint8_t b = u & 0x7f;
    u >>= 7;
    if (u != 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (u != 0);
}

inline void put_string(std::string& out, std::string_view s) {
  put_varint(out, static_cast<int32_t>(s.size()));
  out.append(s);
}

inline void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

inline void put_i64(std::string& out, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((u >> (i * 8)) & 0xff));
}

// A valid zlib stream of `data` behind `blocks` empty blocks with a code of
// their own (about 11.4 bytes each, nothing inflated from them): the most
// decoding work a byte of compressed input can ask for, which no encoder
// makes. `data` goes in one block of the fixed code, runs of a byte as
// copies of 258 bytes. Bits are written as the format packs them, low bit
// first.
// The handshake's body for the port, asking for next_state (1 status, 2
// login), and the same as an uncompressed frame with its id.
inline std::string handshake_body(int port, int32_t next_state, int32_t protocol = 763) {
  std::string b;
  put_varint(b, protocol);
  put_string(b, "localhost");
  put_u16(b, static_cast<uint16_t>(port));
  put_varint(b, next_state);
  return b;
}
inline std::string handshake_frame(int port, int32_t next_state) {
  const std::string inner = std::string(1, '\x00') + handshake_body(port, next_state);
  std::string frame;
  put_varint(frame, static_cast<int32_t>(inner.size()));
  return frame + inner;
}

inline std::string zlib_behind_empty_blocks(size_t blocks, std::string_view data) {
  std::string out = "\x78\x9c";
  uint64_t acc = 0;
  int n = 0;
  auto bits = [&](uint32_t v, int k) {
    acc |= uint64_t{v} << n;
    for (n += k; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<char>(acc & 0xff));
  };
  auto code = [&](uint32_t c, int len) {  // Huffman codes go highest bit first
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1, 1);
  };
  // Code lengths: symbol 1 (length 1) is code 0, symbol 18 (a run of zeros) code 1.
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (size_t b = 0; b < blocks; ++b) {
    bits(0, 1), bits(2, 2);                // not last, dynamic code
    bits(0, 5), bits(1, 5), bits(14, 4);   // 257 literal codes, 2 distance codes, 18 code-length codes
    for (int sym : order) bits(sym == 1 || sym == 18 ? 1 : 0, 3);
    code(0, 1);                            // literal 0: length 1
    code(1, 1), bits(138 - 11, 7);         // 1..138: none
    code(1, 1), bits(117 - 11, 7);         // 139..255: none
    code(0, 1);                            // 256, the end of block: length 1
    code(0, 1), code(0, 1);                // two distance codes of length 1
    code(1, 1);                            // the end of block
  }
  bits(1, 1), bits(1, 2);  // last block, fixed code
  auto literal = [&](unsigned char c) { c < 144 ? code(0x30 + c, 8) : code(0x190 + c - 144, 9); };
  for (size_t i = 0; i < data.size();) {
    literal(static_cast<unsigned char>(data[i]));
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == data[i]) ++run;
    for (size_t left = run - 1; left >= 258; left -= 258) code(0xc5, 8), code(0, 5);  // 258 bytes back 1
    for (size_t left = (run - 1) % 258; left > 0; --left) literal(static_cast<unsigned char>(data[i]));
    i += run;
  }
  code(0, 7);
  if (n > 0) out.push_back(static_cast<char>(acc & 0xff));
  const uLong sum = ::adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((sum >> shift) & 0xff));
  return out;
}

// A chat line (chat_message) and a command (chat_command, without the "/")
// as a client without a chat session sends them: the text, time and salt
// 0, nothing signed, nothing acknowledged; a command may carry `pad`
// trailing bytes.
inline std::string chat_body(std::string_view text) {
  std::string b;
  put_string(b, text);
  put_i64(b, 0);
  put_i64(b, 0);
  b.push_back('\0');  // no signature
  put_varint(b, 0);   // offset
  return b + std::string(3, '\0');
}
inline std::string command_body(std::string_view text, size_t pad = 0) {
  std::string b;
  put_string(b, text);
  put_i64(b, 0);
  put_i64(b, 0);
  put_varint(b, 0);  // no argument signatures
  put_varint(b, 0);  // message count
  return b + std::string(3 + pad, '\0');
}

// A compressed frame of the packet `id` + `body` whose zlib stream puts
// `blocks` empty blocks (zlib_behind_empty_blocks) before the packet; its
// data length is the packet's.
inline std::string frame_behind_empty_blocks(size_t blocks, int32_t id, std::string_view body) {
  std::string inner;
  put_varint(inner, id);
  inner.append(body);
  std::string data;
  put_varint(data, static_cast<int32_t>(inner.size()));
  data += zlib_behind_empty_blocks(blocks, inner);
  std::string frame;
  put_varint(frame, static_cast<int32_t>(data.size()));
  return frame + data;
}

// ---- source addresses ----

// Binds a socket to the IPv4 source address (host order) before its
// connect. The port is left to the connect, so many connections from one
// address do not use up its ports at bind. Loopback takes any 127/8 source:
// one program can play the clients of many addresses.
inline bool bind_source(int fd, uint32_t source) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
}

// Binds a socket to the IPv4 source address (host order) and port before
// its connect (SO_REUSEADDR: the port may still wait out an earlier
// connection's close to another peer).
inline bool bind_source_port(int fd, uint32_t source, uint16_t port) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  from.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
}

// A loopback address of its own for the client called key: 127.1.x.y (y
// never 0 or 255) from the key's FNV-1a hash. The server holds at most four
// connections not yet in play from one address, so clients that all start
// at once (a benchmark's players) come from addresses of their own, as real
// players do. Two keys may share an address, which matters only to five
// connecting at the same moment.
inline uint32_t loopback_source(std::string_view key) {
  uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return 0x7F010000u | ((h >> 8) & 0xFF00u) | (1u + h % 254u);
}

// ---- body reading ----

struct Reader {
  std::string_view data;
  size_t pos = 0;
  bool ok = true;

  uint8_t u8() {
    if (pos >= data.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint8_t>(data[pos++]);
  }
  int32_t varint() {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = u8();
      v |= uint32_t(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return static_cast<int32_t>(v);
    }
    ok = false;
    return 0;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | u8();
    return v;
  }
  std::string string() {
    int32_t n = varint();
    if (n < 0 || static_cast<size_t>(n) > data.size() - pos) {
      ok = false;
      return {};
    }
    std::string s(data.substr(pos, static_cast<size_t>(n)));
    pos += static_cast<size_t>(n);
    return s;
  }
  bool at_end() const { return ok && pos == data.size(); }
};

struct Packet {
  int32_t id = -1;
  std::string body;
  bool compressed_frame = false;  // the frame carried a non-zero data length
};

enum class Last { ok, timeout, closed };

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { close(); }

  // rcvbuf > 0 sets the socket's receive buffer before the connect, so the
  // window the server sees stays that small (a client that reads slowly).
  // source != 0 connects from that IPv4 address (host order; bind_source).
  // source_port != 0 connects from that port (of 127.0.0.1 when source is
  // 0) instead of one of the system's ephemeral range.
  bool connect(int port, int rcvbuf = 0, uint32_t source = 0, uint16_t source_port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (source_port != 0 && !bind_source_port(fd_, source != 0 ? source : INADDR_LOOPBACK, source_port)) return false;
    if (source_port == 0 && source != 0 && !bind_source(fd_, source)) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  // Takes over a connected descriptor (closed by this client).
  void adopt(int fd) {
    close();
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int threshold = -1;     // set by read() when Set Compression arrives in login
  bool in_login = false;  // set by login_start: watch for Set Compression (0x03)
  Last last = Last::ok;

  bool send_bytes(std::string_view b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // One frame; with compression on, sent as an uncompressed packet (data
  // length 0), which is what a client does below the threshold.
  bool send(int32_t id, std::string_view body) {
    std::string inner;
    if (threshold >= 0) put_varint(inner, 0);
    put_varint(inner, id);
    inner.append(body);
    std::string frame;
    put_varint(frame, static_cast<int32_t>(inner.size()));
    frame += inner;
    return send_bytes(frame);
  }

  // One frame of the compressed framing carrying a zlib stream of id + body
  // (compression must be on: threshold >= 0), whatever the body's size.
  bool send_compressed(int32_t id, std::string_view body) {
    std::string inner;
    put_varint(inner, id);
    inner.append(body);
    return send_bytes(compressed_frame(inner));
  }
  static std::string compressed_frame(std::string_view inner) {
    uLongf z_len = ::compressBound(static_cast<uLong>(inner.size()));
    std::string z(z_len, '\0');
    ::compress2(reinterpret_cast<Bytef*>(z.data()), &z_len, reinterpret_cast<const Bytef*>(inner.data()),
                static_cast<uLong>(inner.size()), 9);
    z.resize(z_len);
    std::string data;
    put_varint(data, static_cast<int32_t>(inner.size()));
    data += z;
    std::string frame;
    put_varint(frame, static_cast<int32_t>(data.size()));
    return frame + data;
  }

  bool handshake(int port, int32_t next_state, int32_t protocol = 763) {
    return send(0x00, handshake_body(port, next_state, protocol));
  }
  bool login_start(std::string_view name) {
    std::string b;
    put_string(b, name);
    b.push_back(0);  // no player UUID
    in_login = true;
    return send(0x00, b);
  }

  // The next packet; nothing at the end of the stream, or once the test's
  // work has sat idle for the bound of a wait (see last).
  std::optional<Packet> read() {
    std::optional<test_support::IdleClock> clock;  // begun at the first stretch without bytes
    for (;;) {
      if (std::optional<Packet> p = take_frame()) return p;
      if (last == Last::closed) return std::nullopt;
      if (fill(Clock::now() + test_support::kLookEvery)) continue;
      if (last == Last::closed) return std::nullopt;
      if (!clock) {
        clock.emplace();
      } else if (clock->idle() >= test_support::kWaitBound) {
        return std::nullopt;
      }
    }
  }
  // The next packet that comes within `wait` on the clock; nothing on
  // time-out or end of stream (see last).
  std::optional<Packet> read(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    for (;;) {
      if (std::optional<Packet> p = take_frame()) return p;
      if (last == Last::closed) return std::nullopt;
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // True when the server closes the connection, skipping any packets it
  // sends first (they go to *skipped when given); false when the stream
  // stays open until the test's work has sat idle for the bound of a wait.
  bool closes(int* skipped = nullptr) {
    while (read()) {
      if (skipped) ++*skipped;
    }
    return last == Last::closed;
  }
  // True when the server closes the connection within `wait` on the clock,
  // skipping any packets it sends first (they go to *skipped when given).
  bool closed_within(std::chrono::milliseconds wait, int* skipped = nullptr) {
    auto deadline = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      std::optional<Packet> p = read(left);
      if (p) {
        if (skipped) ++*skipped;
        continue;
      }
      return last == Last::closed;
    }
  }
  // Bytes received and not yet taken as frames.
  size_t pending() const { return buf_.size(); }

 private:
  // Waits for bytes until the deadline; false on time-out or close.
  bool fill(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      last = Last::timeout;
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) {
      last = Last::timeout;
      return false;
    }
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      last = Last::closed;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  std::optional<Packet> take_frame() {
    Reader r{buf_};
    int32_t len = r.varint();
    if (!r.ok || len < 0 || static_cast<size_t>(len) > buf_.size() - r.pos) return std::nullopt;
    std::string frame = buf_.substr(r.pos, static_cast<size_t>(len));
    buf_.erase(0, r.pos + static_cast<size_t>(len));
    Packet p;
    std::string inner = frame;
    if (threshold >= 0) {
      Reader fr{frame};
      int32_t data_len = fr.varint();
      inner = frame.substr(fr.pos);
      if (data_len != 0) {
        p.compressed_frame = true;
        std::string out(static_cast<size_t>(data_len), '\0');
        uLongf out_len = static_cast<uLongf>(data_len);
        if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                         reinterpret_cast<const Bytef*>(inner.data()), inner.size()) != Z_OK) {
          return std::nullopt;
        }
        inner = out;
      }
    }
    Reader ir{inner};
    p.id = ir.varint();
    p.body = inner.substr(ir.pos);
    if (in_login && p.id == 0x03 && threshold < 0) {
      Reader tr{p.body};
      threshold = tr.varint();
    }
    if (in_login && p.id == 0x02) in_login = false;
    last = Last::ok;
    return p;
  }

  int fd_ = -1;
  std::string buf_;
};

}  // namespace wire_client
