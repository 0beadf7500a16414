// Scripted players for the load benchmarks: a non-blocking 1.20.1 play
// connection to the real binary over loopback (offline login, compression
// at the server's threshold), and one poll pass over many of them and the
// server's console.
//
// A Conn logs in with the handshake and Login Start, splits and inflates
// frames as they arrive, answers every position with its teleport
// confirmation and every keep-alive with its id, counts the chunk columns
// and notes a kick, and hands
// every play packet to on_play, which a benchmark's player overrides.
// Packets go out as values texts encoded with the serverbound schema,
// uncompressed (everything a scripted player sends is below the
// threshold), queued and written as far as the socket takes them. A
// hostile player may also queue frames it built itself (compressed_frame),
// stop reading, half-close its side, or connect as over a real network
// (set_link: small segments and receive buffer).
//
// Held keeps the columns a player holds (map_chunk to unload_chunk) and
// TimeGaps the longest gap between update_time packets, for any player
// class that wants them.
// Header-only, like load_server.h; one thread drives all connections.
#pragma once

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/load_server.h"
#include "codecs/textbuf.h"
#include "protocol/bytes.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/wire_client.h"

namespace play_client {

using Clock = std::chrono::steady_clock;
using mc_version::SemId;

constexpr int kLoginSuccess = 0x02, kLoginCompress = 0x03, kLoginDisconnect = 0x00;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The 1.20.1 packet table: wire ids and schema programs by semantic index.
struct Packets {
  mc_version::Version v{};
  bool load() { return mc_versions::version_by_protocol(763, v); }
  int32_t id(SemId sem) const { return mc_version::version_pid(v, static_cast<int32_t>(sem)); }
  const uint8_t* schema(int32_t direction, int32_t id) const {
    return v.ops.packet_schema(mc_version::kStatePlay, direction, id);
  }
};

// The values text of a clientbound body, empty when it does not decode.
inline std::string decode(const Packets& pk, int32_t id, std::string_view body) {
  bytes::Bytes view;
  view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
  view.cap = view.len = body.size();
  textbuf::Buf text;
  std::string out;
  if (mc_schema::walk_values(pk.schema(mc_version::kToClient, id), view, text)) {
    out = std::string(textbuf::buf_view(text));
  }
  textbuf::buf_free(text);
  return out;
}

// The value of "key=" in a values text, empty when absent.
inline std::string value_of(const std::string& vals, const std::string& key) {
  const std::string lines = "\n" + vals, want = "\n" + key + "=";
  size_t at = lines.find(want);
  if (at == std::string::npos) return {};
  at += want.size();
  return lines.substr(at, lines.find('\n', at) - at);
}

// The body of a serverbound play packet encoded from the values text (the
// text is freed); empty when it does not encode.
inline std::string encode(const Packets& pk, SemId sem, mc_encode::Vals& vals) {
  bytes::Bytes body = bytes::bytes_new();
  std::string out;
  if (mc_encode::encode_buf(pk.schema(mc_version::kToServer, pk.id(sem)), vals, body, nullptr)) {
    out.assign(reinterpret_cast<const char*>(body.data), body.len);
  }
  bytes::bytes_free(body);
  textbuf::buf_free(vals);
  return out;
}

// A window_click body: a click of hotbar slot 0 (window slot 36) of the
// inventory window that changed nothing, the cursor empty.
inline std::string click_body(const Packets& pk) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "windowId", 0);
  mc_encode::vals_i64(v, "stateId", 0);
  mc_encode::vals_i64(v, "slot", 36);
  mc_encode::vals_i64(v, "mouseButton", 0);
  mc_encode::vals_i64(v, "mode", 0);
  mc_encode::vals_raw(v, "changedSlots", "#0");
  mc_encode::vals_raw(v, "cursorItem.present", "false");
  return encode(pk, SemId::play_toServer_window_click, v);
}

// A frame as a client with compression on sends a packet of `id` and
// `body` at or above the threshold: length, data length, zlib stream
// (compressed as hard as zlib can, so that a large body of repeats stays a
// small frame). Empty when zlib fails.
inline std::string compressed_frame(int32_t id, std::string_view body) {
  std::string packet;
  wire_client::put_varint(packet, id);
  packet.append(body);
  uLongf room = ::compressBound(static_cast<uLong>(packet.size()));
  std::string z(room, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(z.data()), &room, reinterpret_cast<const Bytef*>(packet.data()),
                  static_cast<uLong>(packet.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  z.resize(room);
  std::string inner, frame;
  wire_client::put_varint(inner, static_cast<int32_t>(packet.size()));
  inner += z;
  wire_client::put_varint(frame, static_cast<int32_t>(inner.size()));
  return frame + inner;
}

// The columns a player holds: each from its map_chunk until its
// unload_chunk.
class Held {
 public:
  using Column = std::pair<int32_t, int32_t>;  // chunk x, z

  // Notes a map_chunk or unload_chunk; true when the packet was one.
  bool on_play(const Packets& pk, int32_t id, std::string_view body) {
    if (id == pk.id(SemId::play_toClient_map_chunk) && body.size() >= 8) {
      // The packet opens with the column's x and z as big-endian ints.
      held_.insert({be32(body.data()), be32(body.data() + 4)});
      return true;
    }
    if (id == pk.id(SemId::play_toClient_unload_chunk)) {
      const std::string vals = decode(pk, id, body);
      held_.erase({std::atoi(value_of(vals, "chunkX").c_str()), std::atoi(value_of(vals, "chunkZ").c_str())});
      return true;
    }
    return false;
  }
  // Whether every column of the square of `radius` around `centre` is held
  // (stops at the first missing one).
  bool whole(Column centre, int32_t radius) const {
    for (int32_t dx = -radius; dx <= radius; ++dx)
      for (int32_t dz = -radius; dz <= radius; ++dz)
        if (held_.count({centre.first + dx, centre.second + dz}) == 0) return false;
    return true;
  }
  // Columns of the square of `radius` around `centre` not held.
  int missing(Column centre, int32_t radius) const {
    int n = 0;
    for (int32_t dx = -radius; dx <= radius; ++dx)
      for (int32_t dz = -radius; dz <= radius; ++dz) n += held_.count({centre.first + dx, centre.second + dz}) == 0;
    return n;
  }

 private:
  static int32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int32_t>(uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3]);
  }

  std::set<Column> held_;
};

// The longest gap between two update_time packets a player received (sent
// every 20 ticks: 1000 ms on schedule; a stall of D ms widens one by up
// to D ms).
class TimeGaps {
 public:
  // Notes a packet; true when it was an update_time.
  bool on_play(const Packets& pk, int32_t id, Clock::time_point now) {
    if (id != pk.id(SemId::play_toClient_update_time)) return false;
    if (seen_) max_ms_ = std::max(max_ms_, ms_between(last_, now));
    seen_ = true;
    last_ = now;
    return true;
  }
  // Starts over; the gap open now (since the last update_time) counts
  // from then, so a stall across the restart is not lost.
  void reset() { max_ms_ = 0; }
  double max_ms() const { return max_ms_; }
  // The longest gap, the one still open at `now` included: a stall that
  // lasts to the end of a run is a gap all the same.
  double max_ms_until(Clock::time_point now) const {
    return seen_ ? std::max(max_ms_, ms_between(last_, now)) : max_ms_;
  }

 private:
  bool seen_ = false;
  Clock::time_point last_;
  double max_ms_ = 0;
};

// The tick rate a player sees: the world age of each update_time packet
// with the time it arrived, and the rate between two of them (ticks a
// second of wall time), whatever the server says of its own ticks.
class TickRate {
 public:
  // Notes a packet; true when it was an update_time.
  bool on_play(const Packets& pk, int32_t id, std::string_view body, Clock::time_point now) {
    if (id != pk.id(SemId::play_toClient_update_time)) return false;
    const std::string age = value_of(decode(pk, id, body), "age");
    if (!age.empty()) seen_.push_back({now, std::atoll(age.c_str())});
    return true;
  }
  // Over the window [from, to]: the ticks from the last packet at or
  // before `from` (the first after it when none came before) to the last
  // one at or before `to`, over the time between them. A packet is due
  // every second; when the last one came longer ago than that, the time
  // after its due second counts too, as time in which no tick was seen (a
  // stall at the window's end). -1 when the packets span less than half
  // the window.
  double rate(Clock::time_point from, Clock::time_point to) const {
    const Seen* a = nullptr;
    const Seen* b = nullptr;
    for (const Seen& s : seen_) {
      if (s.at <= from || a == nullptr) a = &s;
      if (s.at <= to) b = &s;
    }
    if (a == nullptr || b == nullptr || b->at < a->at) return -1;
    const Clock::time_point end = std::max(b->at, to - kDue);
    if (end - a->at < (to - from) / 2) return -1;
    return static_cast<double>(b->age - a->age) / std::chrono::duration<double>(end - a->at).count();
  }

 private:
  static constexpr Clock::duration kDue = std::chrono::seconds(1);  // 20 ticks on schedule
  struct Seen {
    Clock::time_point at;
    int64_t age;
  };
  std::vector<Seen> seen_;
};

// One scripted player on a non-blocking socket.
class Conn {
 public:
  Conn(const Packets& pk, std::string name, int port) : pk_(pk), name_(std::move(name)), port_(port) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  virtual ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects from a loopback address of the player's own (from his name:
  // wire_client::loopback_source, or the one set_source gave) and sends
  // the handshake and Login Start. With a link set, the socket is opened
  // as over a real network instead of loopback.
  bool start() {
    wire_client::Client c;
    connected_ = Clock::now();
    const uint32_t source = source_ != 0 ? source_ : wire_client::loopback_source(name_);
    if (link_.receive_buffer > 0 || link_.segment > 0) {
      const int fd = open_link(port_, link_, source);
      if (fd < 0) return false;
      c.adopt(fd);
    } else if (!c.connect(port_, 0, source)) {
      return false;
    }
    if (!c.handshake(port_, 2) || !c.login_start(name_)) return false;
    fd_ = ::dup(c.fd());
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    return true;
  }
  // A connection's socket sizes, set before it connects (0: the system's).
  // Loopback's 64 KiB segments make the kernel hold megabytes a peer has
  // not read (the sender's buffer grows with the segment size); a client
  // over the Internet announces 1460-byte segments, and a small receive
  // buffer holds little.
  struct Link {
    int receive_buffer = 0;  // bytes
    int segment = 0;         // largest segment announced, bytes
  };
  void set_link(Link link) { link_ = link; }
  // The loopback address (host order, 127/8) to connect from instead of
  // the name's own, set before start: one client under many names.
  void set_source(uint32_t address) { source_ = address; }

  // From now on nothing is read: what the server sends stays in the
  // sockets and the server's queue.
  void stop_reading() { reading_ = false; }
  // Packets that inflate to more than `bytes` (columns, a join's registry,
  // an inventory of large tags) are read and dropped without being inflated
  // or handled: a client of many in one benchmark process that needs only
  // the small ones (keep-alives, teleports) leaves the process's time to
  // the clients that measure.
  void skim_over(size_t bytes) { skim_over_ = bytes; }
  bool reading() const { return reading_; }
  // Closes the socket now (unread bytes make it a reset).
  void close_now() {
    if (!gone_) hang_up();
  }
  // Resets the connection now (RST): what the server has not read yet is
  // its to drop.
  void reset_now() {
    if (gone_) return;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    hang_up();
  }
  // Shuts the sending side (the server reads the end of the stream); the
  // socket stays open for reading.
  void half_close() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  int fd() const { return fd_; }
  bool wants_write() const { return !out_.empty(); }
  bool gone() const { return gone_; }
  bool joined() const { return joined_; }
  bool confirmed() const { return confirmed_; }
  bool kicked() const { return kicked_; }
  const std::string& kick_reason() const { return kick_reason_; }
  const std::string& name() const { return name_; }
  double rx_bytes() const { return rx_bytes_; }
  int64_t keepalives() const { return keepalives_; }
  int64_t columns() const { return columns_; }
  size_t queued() const { return out_.size() - sent_; }
  Clock::time_point connected_at() const { return connected_; }

  // Reads what arrived and handles every whole frame.
  void on_readable() {
    char tmp[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) {
        in_.append(tmp, static_cast<size_t>(n));
        rx_bytes_ += static_cast<double>(n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) hang_up();
      break;
    }
    take_frames();
  }
  void on_writable() { flush(); }

  // Encodes the values text with the serverbound schema and queues the
  // frame; frees the text. False (after a line on stderr) when it does not
  // encode.
  bool send(SemId sem, mc_encode::Vals& vals) {
    const std::string text(reinterpret_cast<const char*>(vals.data), vals.len);
    const std::string body = encode(pk_, sem, vals);
    if (body.empty()) {
      std::fprintf(stderr, "%s: could not encode %s\n", name_.c_str(), text.c_str());
      return false;
    }
    queue(pk_.id(sem), body);
    flush();
    return true;
  }

  // Queues one frame of an already encoded body without writing it.
  void queue(int32_t id, std::string_view body) {
    std::string inner;
    if (threshold_ >= 0) wire_client::put_varint(inner, 0);
    wire_client::put_varint(inner, id);
    inner.append(body);
    wire_client::put_varint(out_, static_cast<int32_t>(inner.size()));
    out_ += inner;
  }

  // Queues bytes as they are (whole frames, or anything else) without
  // writing them.
  void queue_raw(std::string_view bytes) { out_.append(bytes); }

  // Writes what is queued as far as the socket takes it.
  void flush() {
    while (!gone_ && !out_.empty()) {
      ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
        if (sent_ == out_.size()) {
          out_.clear();
          sent_ = 0;
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      hang_up();
    }
    if (sent_ > (1u << 20)) {  // drop what went out once it is large
      out_.erase(0, sent_);
      sent_ = 0;
    }
  }

 protected:
  // Every play packet, after the connection's own answers.
  virtual void on_play(int32_t, std::string_view) {}
  // Login Success arrived.
  virtual void on_joined() {}

  const Packets& pk_;

 private:
  // A blocking socket connected from source to the loopback port with the
  // link's sizes; -1 on failure.
  static int open_link(int port, Link link, uint32_t source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (!wire_client::bind_source(fd, source)) {
      ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (link.receive_buffer > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &link.receive_buffer, sizeof link.receive_buffer);
    }
    if (link.segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &link.segment, sizeof link.segment);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void hang_up() {
    gone_ = true;
    ::close(fd_);
    fd_ = -1;
  }

  // Handles every whole frame received, also those read together with the
  // end of the stream: a kick, and the answers before it, come with the
  // server's close.
  void take_frames() {
    size_t head = 0;
    for (;;) {
      wire_client::Reader r{std::string_view(in_).substr(head)};
      int32_t len = r.varint();
      if (!r.ok || len < 0 || static_cast<size_t>(len) > in_.size() - head - r.pos) break;
      std::string_view frame = std::string_view(in_).substr(head + r.pos, static_cast<size_t>(len));
      head += r.pos + static_cast<size_t>(len);
      if (!on_frame(frame)) {
        if (!gone_) hang_up();
        break;
      }
    }
    in_.erase(0, head);
  }

  // Undoes compression and dispatches; false on a frame that does not inflate.
  bool on_frame(std::string_view frame) {
    std::string_view inner = frame;
    if (threshold_ >= 0) {
      wire_client::Reader fr{frame};
      int32_t data_len = fr.varint();
      inner = frame.substr(fr.pos);
      if (static_cast<size_t>(data_len) > skim_over_) return true;
      if (data_len != 0) {
        inflated_.resize(static_cast<size_t>(data_len));
        uLongf out_len = static_cast<uLongf>(data_len);
        if (::uncompress(reinterpret_cast<Bytef*>(inflated_.data()), &out_len,
                         reinterpret_cast<const Bytef*>(inner.data()), inner.size()) != Z_OK) {
          return false;
        }
        inner = std::string_view(inflated_).substr(0, out_len);
      }
    }
    wire_client::Reader ir{inner};
    int32_t id = ir.varint();
    std::string_view body = inner.substr(ir.pos);
    if (joined_) {
      answer(id, body);
      on_play(id, body);
    } else {
      on_login(id, body);
    }
    return true;
  }

  void on_login(int32_t id, std::string_view body) {
    if (id == kLoginCompress) {
      wire_client::Reader r{body};
      threshold_ = r.varint();
    } else if (id == kLoginSuccess) {
      joined_ = true;
      on_joined();
    } else if (id == kLoginDisconnect) {
      kicked_ = true;
      wire_client::Reader r{body};
      kick_reason_ = r.string();
    }
  }

  // The answers every client gives: keep-alive, teleport confirmation; the
  // kick and the columns noted.
  void answer(int32_t id, std::string_view body) {
    if (id == pk_.id(SemId::play_toClient_map_chunk)) {
      ++columns_;
    } else if (id == pk_.id(SemId::play_toClient_keep_alive)) {
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "keepAliveId", std::atoll(value_of(decode(pk_, id, body), "keepAliveId").c_str()));
      send(SemId::play_toServer_keep_alive, v);
      ++keepalives_;
    } else if (id == pk_.id(SemId::play_toClient_position)) {
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "teleportId", std::atoll(value_of(decode(pk_, id, body), "teleportId").c_str()));
      send(SemId::play_toServer_teleport_confirm, v);
      confirmed_ = true;
    } else if (id == pk_.id(SemId::play_toClient_kick_disconnect)) {
      kicked_ = true;
      kick_reason_ = decode(pk_, id, body);
    }
  }

  std::string name_;
  int port_;
  int fd_ = -1;
  int threshold_ = -1;
  Link link_;
  uint32_t source_ = 0;
  bool reading_ = true;
  size_t skim_over_ = SIZE_MAX;
  std::string in_, out_, inflated_, kick_reason_;
  size_t sent_ = 0;  // bytes of out_ already written
  bool joined_ = false, confirmed_ = false, kicked_ = false, gone_ = false;
  Clock::time_point connected_;
  double rx_bytes_ = 0;
  int64_t keepalives_ = 0, columns_ = 0;
};

// The values of a chat line, a command (without the "/") and a completion
// request as a client without a chat session sends them: the text, the
// time now, nothing signed, nothing acknowledged.
inline mc_encode::Vals unsigned_vals(std::string_view key, std::string_view text, std::string_view key2,
                                     std::string_view value2, std::string_view key3) {
  const auto epoch = std::chrono::system_clock::now().time_since_epoch();
  mc_encode::Vals v;
  mc_encode::vals_text(v, key, text);
  mc_encode::vals_i64(v, "timestamp", std::chrono::duration_cast<std::chrono::milliseconds>(epoch).count());
  mc_encode::vals_i64(v, "salt", 0);
  mc_encode::vals_raw(v, key2, value2);
  mc_encode::vals_i64(v, key3, 0);
  mc_encode::vals_raw(v, "acknowledged", "hex:000000");
  return v;
}
inline mc_encode::Vals chat_vals(std::string_view text) {
  return unsigned_vals("message", text, "signature?", "0", "offset");
}
inline mc_encode::Vals command_vals(std::string_view text) {
  return unsigned_vals("command", text, "argumentSignatures", "#0", "messageCount");
}
inline mc_encode::Vals tab_vals(int32_t transaction, std::string_view text) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "transactionId", transaction);
  mc_encode::vals_text(v, "text", text);
  return v;
}

inline bool send_chat(Conn& c, std::string_view text) {
  mc_encode::Vals v = chat_vals(text);
  return c.send(SemId::play_toServer_chat_message, v);
}

// Loads the packet table and starts the server on a free port (`port`)
// with the properties (after `prepare` filled its folder; started again on
// another port when its port was taken: load_server::Proc::start); false,
// with the row marked as an error and the reason given, when either fails.
inline bool open_or_skip(benchmark::State& state, Packets& pk, load_server::Proc& proc, int& port,
                         const std::string& properties,
                         const std::function<bool(const std::string& dir)>& prepare = {}) {
  if (!pk.load()) {
    state.SkipWithError("no 1.20.1 packet table");
    return false;
  }
  if (!proc.start(properties, prepare)) {
    state.SkipWithError(("the server did not start: " + proc.why).c_str());
    return false;
  }
  port = proc.port;
  return true;
}

// One poll pass of at most wait_ms over the console and every connection
// still open: reads, writes.
inline void pump(const std::vector<Conn*>& conns, load_server::Proc& proc, int wait_ms) {
  std::vector<pollfd> fds;
  fds.push_back({proc.out, POLLIN, 0});
  for (const Conn* c : conns) {
    if (c->gone()) continue;
    const short in = c->reading() ? POLLIN : 0, out = c->wants_write() ? POLLOUT : 0;
    fds.push_back({c->fd(), static_cast<short>(in | out), 0});
  }
  ::poll(fds.data(), fds.size(), wait_ms);
  if (fds[0].revents != 0) proc.pump(0);
  size_t k = 1;
  for (Conn* c : conns) {
    if (c->gone()) continue;
    const short ev = fds[k++].revents;
    if (ev & POLLOUT) c->on_writable();
    if (!c->reading() && (ev & (POLLHUP | POLLERR))) {
      c->close_now();  // an end a deaf player never reads: polling it again would spin
    } else if (ev & (POLLIN | POLLHUP | POLLERR)) {
      c->on_readable();
    }
  }
}

// Lines of the server's output that tell of trouble: its WARN and ERROR log
// lines and sanitizer reports.
constexpr std::string_view kTroubleMarks[] = {" WARN]", " ERROR]", "runtime error:", "Sanitizer"};

inline bool trouble(std::string_view line) {
  for (std::string_view mark : kTroubleMarks) {
    if (line.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// The trouble lines, printed to stderr (the first 20); their count.
inline int report_warnings(const std::string& log) {
  int count = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line = std::string_view(log).substr(start, end - start);
    if (trouble(line)) {
      if (count++ < 20) std::fprintf(stderr, "server: %.*s\n", static_cast<int>(line.size()), line.data());
    }
    start = end + 1;
  }
  return count;
}

}  // namespace play_client
