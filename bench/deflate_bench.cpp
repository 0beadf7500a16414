// Our inflate, level-6 deflate and CRC-32 side by side with the system zlib's
// and libdeflate's, in one process, on small packets (64 B - 2 KiB), the
// real map_chunk packets as the server sends them (packet id and body,
// before compression) of a superflat column and of a saved terrain column,
// chunk-like section data (8-64 KiB), text and incompressible bytes.
//
// Deflate is measured twice, like with like:
//  - deflate6 (reused): ours with one reused Encoder (as a connection keeps
//    it), zlib with one stream made once and reset by deflateReset before
//    each call, libdeflate with one reused compressor;
//  - deflate6_oneshot: ours through zlib_compress (a fresh encoder per
//    call), zlib through compress2 (deflateInit per call), libdeflate
//    allocating and freeing its compressor around each call.
// Every contestant writes a zlib stream at level 6. Inflate decodes the same
// zlib level-6 stream with each one's reused state (zlib's uncompress makes
// its small state per call) and checks its Adler-32.
//
// After the Google Benchmark cases a summary prints, per kind, from those
// same timed cases, the throughput ratios ours/zlib and ours/libdeflate
// (above 1: ours is faster) and the compressed sizes. With
// --benchmark_repetitions the summary takes each case's median. Cases are
// run in random interleaving unless the command line says otherwise, so
// that a load change on the machine hits all three contestants alike.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/side_by_side.h"
#include "bench/terrain_world.h"
#include "codecs/common.h"
#include "protocol/mc_codec.h"
#include "server/sv_core.h"
#include "tests/codecs/deflate_fixtures.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunks.h"
#include "world/sv_save.h"

using namespace deflate_fixtures;

namespace {

struct Sample {
  std::string name;
  Bytes data;
};

// The map_chunk packet (id and body) of column (0, 0), read off a socket
// pair with compression off: exactly what the server compresses. From the
// superflat source, or from a saved terrain world (one region file of 2 x 2
// chunks in a temporary folder, removed again).
Bytes column_packet(bool saved) {
  Bytes packet;
  sv_core::Server* server = sv_test::new_record();
  if (server == nullptr) return packet;
  std::unique_ptr<terrain_world::TempWorld> world;
  if (saved) {
    world = std::make_unique<terrain_world::TempWorld>(2);
    sv_world::world_free(server->world);
    if (!sv_save::save_source_open(server->version, world->dir, 39, server->world)) {
      sv_core::server_destroy(server);
      return packet;
    }
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
    sv_core::server_destroy(server);
    return packet;
  }
  sv_state::Session& p = sv_test::put_player(*server, 0, "Bench");
  mc_codec::Socket sock;
  sock.fd = fds[0];
  mc_codec::wire_open(p.wire, sock);
  if (sv_chunks::send_column(*server, p, 0, 0)) {
    Bytes frame;
    uint8_t buf[1 << 16];
    ssize_t n;
    while ((n = ::read(fds[1], buf, sizeof buf)) > 0) frame.insert(frame.end(), buf, buf + n);
    // Skip the frame's VarInt length.
    size_t at = 0;
    while (at < frame.size() && (frame[at] & 0x80) != 0) ++at;
    if (at < frame.size()) packet.assign(frame.begin() + ptrdiff_t(at) + 1, frame.end());
  }
  ::close(fds[1]);
  sv_core::server_destroy(server);
  return packet;
}

const std::vector<Sample>& corpus() {
  static const std::vector<Sample> samples = {
      {"text64", text_like(64, 11)},         {"text256", text_like(256, 12)},
      {"chunk1k", chunk_like(1 << 10, 13)},  {"text1k", text_like(1 << 10, 14)},
      {"chunk2k", chunk_like(2 << 10, 15)},  {"text2k", text_like(2 << 10, 16)},
      {"column", column_packet(false)},      {"saved_column", column_packet(true)},
      {"chunk8k", chunk_like(8 << 10, 1)},
      {"chunk16k", chunk_like(16 << 10, 2)}, {"chunk64k", chunk_like(64 << 10, 3)},
      {"text64k", text_like(64 << 10, 4)},   {"mixed256k", mixed(256 << 10, 5)},
      {"random64k", random_bytes(64 << 10, 6)},
  };
  return samples;
}

const std::vector<Sample>& crc_corpus() {
  static const std::vector<Sample> samples = {
      {"64", random_bytes(64, 21)},           {"1k", random_bytes(1 << 10, 22)},
      {"8k", random_bytes(8 << 10, 23)},      {"64k", random_bytes(64 << 10, 24)},
  };
  return samples;
}

Bytes zlib_compress6(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
  out.resize(n);
  return out;
}

// One contest over a sample; each method is one call of one contestant.
struct Contest {
  const Sample* s;
  Bytes z;  // zlib level-6 stream of the sample
  textbuf::Buf buf{};
  deflate::Encoder enc{};
  Bytes scratch;
  libdeflate_compressor* ld_c = libdeflate_alloc_compressor(6);
  libdeflate_decompressor* ld_d = libdeflate_alloc_decompressor();
  z_stream zs{};  // level 6, made once, reset before each call
  bool zs_ready = deflateInit(&zs, 6) == Z_OK;
  size_t out_size = 0;

  explicit Contest(const Sample* sample) : s(sample), z(zlib_compress6(sample->data)) {}
  ~Contest() {
    if (zs_ready) deflateEnd(&zs);
    textbuf::buf_free(buf);
    deflate::encoder_free(enc);
    libdeflate_free_compressor(ld_c);
    libdeflate_free_decompressor(ld_d);
  }
  Contest(const Contest&) = delete;
  Contest& operator=(const Contest&) = delete;

  void ours_inflate() {
    buf.len = 0;
    deflate::Result r = deflate::zlib_decompress_limited(z.data(), z.size(), s->data.size(), buf);
    benchmark::DoNotOptimize(r);
  }
  void zlib_inflate() {
    scratch.resize(s->data.size());
    uLongf n = uLongf(scratch.size());
    int rc = uncompress(scratch.data(), &n, z.data(), uLong(z.size()));
    benchmark::DoNotOptimize(rc);
  }
  void libdeflate_inflate() {
    scratch.resize(s->data.size());
    size_t n = 0;
    auto rc = libdeflate_zlib_decompress(ld_d, z.data(), z.size(), scratch.data(), scratch.size(), &n);
    benchmark::DoNotOptimize(rc);
  }
  void ours_deflate() {
    buf.len = 0;
    deflate::Result r = deflate::zlib_compress_with(enc, s->data.data(), s->data.size(), 6, buf);
    out_size = buf.len;
    benchmark::DoNotOptimize(r);
  }
  void zlib_deflate() {
    scratch.resize(deflateBound(&zs, uLong(s->data.size())));
    int rc = deflateReset(&zs);
    zs.next_in = const_cast<Bytef*>(s->data.data());
    zs.avail_in = uInt(s->data.size());
    zs.next_out = scratch.data();
    zs.avail_out = uInt(scratch.size());
    if (rc == Z_OK) rc = zlib_oracle::deflate(&zs, Z_FINISH);
    out_size = rc == Z_STREAM_END ? zs.total_out : 0;
    benchmark::DoNotOptimize(rc);
  }
  void libdeflate_deflate() {
    scratch.resize(libdeflate_zlib_compress_bound(ld_c, s->data.size()));
    out_size = libdeflate_zlib_compress(ld_c, s->data.data(), s->data.size(), scratch.data(), scratch.size());
    benchmark::DoNotOptimize(out_size);
  }
  void ours_deflate_oneshot() {
    buf.len = 0;
    deflate::Result r = deflate::zlib_compress(s->data.data(), s->data.size(), 6, buf);
    out_size = buf.len;
    benchmark::DoNotOptimize(r);
  }
  void zlib_deflate_oneshot() {
    scratch.resize(compressBound(uLong(s->data.size())));
    uLongf n = uLongf(scratch.size());
    int rc = compress2(scratch.data(), &n, s->data.data(), uLong(s->data.size()), 6);
    out_size = n;
    benchmark::DoNotOptimize(rc);
  }
  void libdeflate_deflate_oneshot() {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    scratch.resize(libdeflate_zlib_compress_bound(c, s->data.size()));
    out_size = libdeflate_zlib_compress(c, s->data.data(), s->data.size(), scratch.data(), scratch.size());
    libdeflate_free_compressor(c);
    benchmark::DoNotOptimize(out_size);
  }
  void ours_crc() { benchmark::DoNotOptimize(common::crc32_of(s->data.data(), s->data.size())); }
  void zlib_crc() { benchmark::DoNotOptimize(crc32(0, s->data.data(), uInt(s->data.size()))); }
  void libdeflate_crc() { benchmark::DoNotOptimize(libdeflate_crc32(0, s->data.data(), s->data.size())); }
};

using Op = void (Contest::*)();
struct Contestant {
  const char* who;
  Op op;
};
struct Kind {
  const char* what;
  Contestant ours, zlib, libdeflate;
  const std::vector<Sample>& (*samples)();
};
const Kind kKinds[] = {
    {"inflate", {"ours", &Contest::ours_inflate}, {"zlib", &Contest::zlib_inflate},
     {"libdeflate", &Contest::libdeflate_inflate}, corpus},
    {"deflate6", {"ours", &Contest::ours_deflate}, {"zlib", &Contest::zlib_deflate},
     {"libdeflate", &Contest::libdeflate_deflate}, corpus},
    {"deflate6_oneshot", {"ours", &Contest::ours_deflate_oneshot}, {"zlib", &Contest::zlib_deflate_oneshot},
     {"libdeflate", &Contest::libdeflate_deflate_oneshot}, corpus},
    {"crc32", {"ours", &Contest::ours_crc}, {"zlib", &Contest::zlib_crc}, {"libdeflate", &Contest::libdeflate_crc},
     crc_corpus},
};

std::string case_name(const char* what, const char* who, const std::string& sample) {
  return std::string(what) + "/" + who + "/" + sample;
}

// Compressed size per case name, recorded by the timed runs themselves.
std::map<std::string, double>& sizes() {
  static std::map<std::string, double> m;
  return m;
}

void register_all() {
  for (const Kind& k : kKinds) {
    for (const Sample& s : k.samples()) {
      for (const Contestant& c : {k.ours, k.zlib, k.libdeflate}) {
        const std::string name = case_name(k.what, c.who, s.name);
        benchmark::RegisterBenchmark(name.c_str(), [&s, op = c.op, name](benchmark::State& st) {
          Contest contest(&s);
          for (auto _ : st) (contest.*op)();
          st.SetBytesProcessed(int64_t(st.iterations() * s.data.size()));
          if (contest.out_size != 0) {
            st.counters["out_bytes"] = double(contest.out_size);
            sizes()[name] = double(contest.out_size);
          }
        });
      }
    }
  }
}

using side_by_side::Collector;

void print_summary(const Collector& c) {
  std::printf("\nthroughput ratios from the cases above (ours / reference; above 1: ours is faster)\n");
  for (const Kind& k : kKinds) {
    std::printf("%-16s %-12s %10s %12s %10s %10s %12s\n", k.what, "sample", "x zlib", "x libdeflate", "ours B",
                "zlib B", "libdeflate B");
    for (const Sample& s : k.samples()) {
      const double ours = c.time(case_name(k.what, "ours", s.name));
      const double zlib = c.time(case_name(k.what, "zlib", s.name));
      const double libd = c.time(case_name(k.what, "libdeflate", s.name));
      if (ours == 0 || (zlib == 0 && libd == 0)) continue;
      std::printf("%-16s %-12s %10.2f %12.2f", "", s.name.c_str(), zlib / ours, libd / ours);
      auto& sz = sizes();
      if (sz.count(case_name(k.what, "ours", s.name)) != 0)
        std::printf(" %10.0f %10.0f %12.0f", sz[case_name(k.what, "ours", s.name)],
                    sz[case_name(k.what, "zlib", s.name)], sz[case_name(k.what, "libdeflate", s.name)]);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  Collector collector;
  side_by_side::run(argc, argv, collector);
  print_summary(collector);
  return 0;
}
