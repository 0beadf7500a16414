// rozede-chunk-samples: writes sample map_chunk packets exactly as the server
// puts them on the wire, for an independent reader to decode.
//
// A superflat server record streams a few columns to one player whose wire
// sits on a socket pair with compression at the configured threshold; the
// bytes that arrive are the frame of each column. Standard output gets one
// JSON object: {"threshold": T, "samples": [{"name", "cx", "cz", "frame"
// (hex), "edits": [[x, y, z, state], ...]}]}, where the edits are those of
// the sample's own column. Every block not edited is the superflat world's:
// bedrock at y -64, dirt at -63 and -62, grass_block at -61, air above.
// Exit code 0 when every sample was written, 1 otherwise.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "play/sv_edits.h"
#include "protocol/mc_codec.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunks.h"

namespace {

struct Edit {
  int32_t x, y, z, state;
};

struct Sample {
  const char* name;
  int32_t cx, cz;
  std::vector<Edit> edits;
};

constexpr int32_t kSectionBlocks = 16;

// Every position of the section whose lowest block is at y0 in column
// (cx, cz), with state(x, y, z) of local coordinates.
using StateFn = int32_t (*)(int32_t x, int32_t y, int32_t z);
std::vector<Edit> fill_section(int32_t cx, int32_t cz, int32_t y0, StateFn state) {
  std::vector<Edit> out;
  for (int32_t y = 0; y < kSectionBlocks; ++y)
    for (int32_t z = 0; z < 16; ++z)
      for (int32_t x = 0; x < 16; ++x)
        out.push_back({cx * 16 + x, y0 + y, cz * 16 + z, state(x, y, z)});
  return out;
}

// Section y -32..-17 holds 17 distinct states (air among them): a 5-bit
// palette. A hole through the bedrock and a block at the world's top make
// the extreme heights 0 and 384 at two positions.
std::vector<Edit> seventeen_states(int32_t cx, int32_t cz) {
  std::vector<Edit> e = fill_section(cx, cz, -32, [](int32_t x, int32_t y, int32_t z) {
    int32_t k = (x + 3 * z + 7 * y) % 17;
    return k == 0 ? 0 : 1 + (k - 1) * 1500;
  });
  for (int32_t y = -64; y <= -61; ++y) e.push_back({cx * 16 + 15, y, cz * 16 + 0, 0});
  e.push_back({cx * 16 + 0, 319, cz * 16 + 15, 1});
  return e;
}

// Section y 0..15 holds 257 distinct states up to 24,065: the direct form.
std::vector<Edit> direct_states(int32_t cx, int32_t cz) {
  return fill_section(cx, cz, 0, [](int32_t x, int32_t y, int32_t z) {
    return 1 + ((y * 256 + z * 16 + x) % 257) * 94;
  });
}

// The four superflat layers dug away: nothing but air.
std::vector<Edit> all_air(int32_t cx, int32_t cz) {
  std::vector<Edit> e;
  for (int32_t y = -64; y <= -61; ++y)
    for (int32_t z = 0; z < 16; ++z)
      for (int32_t x = 0; x < 16; ++x) e.push_back({cx * 16 + x, y, cz * 16 + z, 0});
  return e;
}

void put_hex(std::string& out, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

// Everything the peer socket holds right now.
std::string drain(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return got;
  }
}

void put_sample(std::string& json, const Sample& s, const std::string& frame) {
  json += "{\"name\":\"" + std::string(s.name) + "\",\"cx\":" + std::to_string(s.cx) +
          ",\"cz\":" + std::to_string(s.cz) + ",\"frame\":\"";
  put_hex(json, frame);
  json += "\",\"edits\":[";
  for (size_t i = 0; i < s.edits.size(); ++i) {
    const Edit& e = s.edits[i];
    if (i > 0) json += ",";
    json += '[';
    json += std::to_string(e.x) + "," + std::to_string(e.y) + "," + std::to_string(e.z) + "," +
            std::to_string(e.state) + "]";
  }
  json += "]}";
}

// Records the sample's edits, sends its column and appends it to json.
bool run_sample(sv_core::Server& server, sv_state::Session& player, int peer, const Sample& s, std::string& json) {
  for (const Edit& e : s.edits)
    if (!sv_edits::edits_set(server.edits, e.x, e.y, e.z, e.state)) return false;
  if (!sv_chunks::send_column(server, player, s.cx, s.cz)) return false;
  std::string frame = drain(peer);
  if (frame.empty()) return false;
  put_sample(json, s, frame);
  return true;
}

}  // namespace

int main() {
  sv_core::Server* server = sv_test::new_record();
  if (server == nullptr) return 1;
  sv_state::Session& player = sv_test::put_player(*server, 0, "Sampler");
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return 1;
  mc_codec::Socket sock;
  sock.fd = fds[0];
  mc_codec::wire_open(player.wire, sock);
  mc_codec::wire_set_threshold(player.wire, server->config.compression_threshold);

  // In order: the first superflat column is built, the second reuses the
  // cached tail, and once edits exist every column is rebuilt.
  const std::vector<Sample> samples = {
      {"superflat", 0, 0, {}},
      {"superflat-cached", -7, 9, {}},
      {"palette-17", -3, 2, seventeen_states(-3, 2)},
      {"direct-257", 5, -4, direct_states(5, -4)},
      {"all-air", 2, 2, all_air(2, 2)},
      {"superflat-rebuilt", -1, -1, {}},
  };
  std::string json = "{\"threshold\":" + std::to_string(server->config.compression_threshold) + ",\"samples\":[";
  bool ok = true;
  for (size_t i = 0; i < samples.size() && ok; ++i) {
    if (i > 0) json += ",";
    ok = run_sample(*server, player, fds[1], samples[i], json);
  }
  json += "]}\n";
  ::close(fds[1]);
  sv_core::server_destroy(server);
  if (!ok) {
    std::fprintf(stderr, "rozede-chunk-samples: a sample column could not be sent\n");
    return 1;
  }
  return std::fwrite(json.data(), 1, json.size(), stdout) == json.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
