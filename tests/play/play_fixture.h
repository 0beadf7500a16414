// A server record without a network for the play tests: the 1.20.1 version
// record, 32 session slots and a superflat-like spawn at (8, -60, 8). A slot
// opened by `open` is in play state with its wire on one end of a socket
// pair; the test reads what the server sent from the other end, decoded by
// the clientbound schema into values-text lines, and builds client packets
// by encoding values texts with the serverbound schema.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "protocol/sv_net.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace play_fixture {

using mc_version::SemId;

struct Sent {
  std::string name;  // the clientbound packet's name
  std::string vals;  // values-text lines as the schema decoder renders them
};

struct Body {
  bytes::Bytes b = bytes::bytes_new();
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { bytes::bytes_free(b); }
};

// Opens `server_end` and `client_end` on the two ends of a non-blocking
// socket pair.
inline void connect_pair(mc_codec::Wire& server_end, mc_codec::Wire& client_end) {
  int fds[2] = {-1, -1};
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  mc_codec::Socket mine;
  mine.fd = fds[0];
  mc_codec::wire_open(server_end, mine);
  mc_codec::Socket theirs;
  theirs.fd = fds[1];
  mc_codec::wire_open(client_end, theirs);
}

// Every play packet waiting on the client end, decoded with the server's
// clientbound schema.
inline std::vector<Sent> sent(sv_core::Server& server, mc_codec::Wire& client_end) {
  std::vector<Sent> out;
  for (;;) {
    bytes::Bytes body;
    mc_codec::Result r = mc_codec::wire_read_packet(client_end, body);
    if (r.code != mc_codec::kOk) break;
    const int32_t wire = static_cast<int32_t>(r.value);
    const mc_version::VersionOps& ops = server.version.ops;
    const char* name = ops.packet_name(mc_version::kStatePlay, mc_version::kToClient, wire);
    Sent s{name != nullptr ? name : "?", {}};
    const uint8_t* program = ops.packet_schema(mc_version::kStatePlay, mc_version::kToClient, wire);
    textbuf::Buf text;
    if (mc_schema::walk_values(program, body, text)) s.vals = std::string(textbuf::buf_view(text));
    else s.vals = "<undecodable>";
    textbuf::buf_free(text);
    out.push_back(std::move(s));
  }
  return out;
}

// Only the packets of one kind.
inline std::vector<std::string> sent_of(sv_core::Server& server, mc_codec::Wire& client_end, std::string_view name) {
  std::vector<std::string> out;
  for (Sent& s : sent(server, client_end)) {
    if (s.name == name) out.push_back(std::move(s.vals));
  }
  return out;
}

class Fixture {
 public:
  Fixture() : server_(std::make_unique<sv_core::Server>()) {
    sv_core::Server& s = *server_;
    mc_versions::version_by_protocol(763, s.version);
    s.version.ops.registry(s.registry);
    s.sessions = new sv_state::Session[sv_state::kSessions];
    s.waiting = new sv_state::Session[sv_admit::kWaiting];
    s.waiting_events = ::epoll_create1(EPOLL_CLOEXEC);
    s.world.spawn_x = 8;
    s.world.spawn_y = -60;
    s.world.spawn_z = 8;
    for (int i = 0; i < sv_state::kSessions; ++i) peers_[i].sock.fd = -1;
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  ~Fixture() {
    for (int i = 0; i < sv_state::kSessions; ++i) {
      mc_codec::wire_close(server_->sessions[i].wire);
      mc_codec::wire_close(peers_[i]);
      sv_state::session_reset(server_->sessions[i]);  // sent-column keys, hotbar tags
    }
    delete[] server_->sessions;
    for (int i = 0; i < sv_admit::kWaiting; ++i) {
      mc_codec::wire_close(server_->waiting[i].wire);
      sv_state::session_reset(server_->waiting[i]);
    }
    delete[] server_->waiting;
    ::close(server_->waiting_events);
    for (mc_codec::Wire& w : waiting_peers_) mc_codec::wire_close(w);
    sv_net::leaving_free(server_->leaving);
    textbuf::buf_free(server_->login_codec);
    textbuf::buf_free(server_->login_codec_z);
    textbuf::buf_free(server_->flat_cache);
    sv_frames::cache_free(server_->frames);
  }

  sv_core::Server& server() { return *server_; }
  sv_state::Session& session(int i) { return server_->sessions[i]; }

  // Slot i in use, in play state, with the name; not yet playing.
  sv_state::Session& open(int i, std::string_view name) {
    sv_state::Session& p = server_->sessions[i];
    connect_pair(p.wire, peers_[i]);
    p.in_use = 1;
    p.state = sv_state::kPlay;
    std::memcpy(p.name, name.data(), name.size());
    p.name_len = static_cast<int64_t>(name.size());
    return p;
  }

  // Waiting place i in use, in the handshake state: a connection before
  // its Login Start (sv_admit). Its client end is waiting_client(i).
  sv_state::Session& open_waiting(int i) {
    sv_state::Session& p = server_->waiting[i];
    if (waiting_peers_.empty()) waiting_peers_.resize(sv_admit::kWaiting);
    connect_pair(p.wire, waiting_peers_[i]);
    p.in_use = 1;
    p.state = sv_state::kHandshake;
    EXPECT_TRUE(sv_net::waiting_watch(*server_, p));
    return p;
  }
  mc_codec::Wire& waiting_client(int i) { return waiting_peers_[i]; }

  // Slot i opened and already playing (as after a join), no teleport pending.
  sv_state::Session& live(int i, std::string_view name) {
    sv_state::Session& p = open(i, name);
    p.playing = 1;
    return p;
  }

  // Everything sent to slot i since the last call, decoded.
  std::vector<Sent> sent(int i) { return play_fixture::sent(*server_, peers_[i]); }

  // The bodies of one kind sent to slot i (after the packet id), not decoded.
  std::vector<std::vector<uint8_t>> raw_of(int i, std::string_view name) {
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
      bytes::Bytes body;
      mc_codec::Result r = mc_codec::wire_read_packet(peers_[i], body);
      if (r.code != mc_codec::kOk) break;
      const char* n = server_->version.ops.packet_name(mc_version::kStatePlay, mc_version::kToClient,
                                                       static_cast<int32_t>(r.value));
      size_t skip = 0;  // the packet id's VarInt
      while (skip < body.len && (body.data[skip++] & 0x80) != 0) {
      }
      if (n != nullptr && name == n) out.emplace_back(body.data + skip, body.data + body.len);
    }
    return out;
  }

  // Only the packets of one kind sent to slot i.
  std::vector<std::string> sent_of(int i, std::string_view name) {
    return play_fixture::sent_of(*server_, peers_[i], name);
  }

  // Compression at the threshold on both ends of slot i.
  void compress(int i, int32_t threshold) {
    mc_codec::wire_set_threshold(server_->sessions[i].wire, threshold);
    mc_codec::wire_set_threshold(peers_[i], threshold);
  }

  // The client end of slot i: what the test writes there, the server reads.
  mc_codec::Wire& client(int i) { return peers_[i]; }

  // The client end of slot i goes away: the next write to it fails.
  void hang_up(int i) { mc_codec::wire_close(peers_[i]); }

  int32_t id_of(SemId sem) { return sv_send::wire_id(*server_, sem); }

  // A serverbound play packet body encoded from a values text; the read
  // position is 0. Fails the test's expectations through `ok`.
  bool packet(SemId sem, std::string_view vals, Body& out) {
    const uint8_t* program = server_->version.ops.packet_schema(
        mc_version::kStatePlay, mc_version::kToServer, id_of(sem));
    out.b.len = 0;
    out.b.pos = 0;
    return mc_encode::encode(program, vals, out.b, nullptr);
  }

  // One uncompressed frame (length, id, body) of a serverbound play packet
  // encoded from a values text, as a client writes it to the socket; an
  // encoding failure fails the test's expectations.
  std::string frame(SemId sem, std::string_view vals) {
    Body body;
    EXPECT_TRUE(packet(sem, vals, body)) << vals;
    bytes::Bytes head = bytes::bytes_new();
    bytes::put_varint(head, static_cast<int32_t>(bytes::varint_size(id_of(sem)) + body.b.len));
    bytes::put_varint(head, id_of(sem));
    std::string out(reinterpret_cast<const char*>(head.data), head.len);
    bytes::bytes_free(head);
    return out + std::string(reinterpret_cast<const char*>(body.b.data), body.b.len);
  }

 private:
  std::unique_ptr<sv_core::Server> server_;
  mc_codec::Wire peers_[sv_state::kSessions];
  std::vector<mc_codec::Wire> waiting_peers_;  // sv_admit::kWaiting once a waiting place is opened
};

}  // namespace play_fixture
