// Framing throughput over a local socket pair: reading batches of small
// frames (the common case: movement packets), reading compressed frames, and
// sending plain and compressed packets.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "protocol/mc_codec.h"

namespace {

using Buf = std::vector<uint8_t>;

constexpr int kBatch = 256;

void put_varint(Buf& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

Buf payload(size_t n) {
  Buf p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 31) % 17);
  return p;
}

struct Pair {
  Pair() {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv);
    const int big = 8 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    mc_codec::Socket s;
    s.fd = sv[0];
    mc_codec::wire_open(wire, s);
    peer = sv[1];
  }
  ~Pair() {
    mc_codec::wire_close(wire);
    ::close(peer);
  }
  void drain() {
    static uint8_t sink[1 << 16];
    while (::recv(peer, sink, sizeof sink, 0) > 0) {
    }
  }
  mc_codec::Wire wire;
  int peer = -1;
};

// Reads kBatch frames that arrive together.
void read_batch(benchmark::State& state, const Buf& stream, int32_t threshold) {
  Pair p;
  mc_codec::wire_set_threshold(p.wire, threshold);
  mc_codec::wire_poll_gate(p.wire, true);
  for (auto _ : state) {
    ::send(p.peer, stream.data(), stream.size(), 0);
    bytes::Bytes body;
    for (int i = 0; i < kBatch; ++i) {
      if (mc_codec::wire_read_packet(p.wire, body).code != mc_codec::kOk) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_ReadSmallFrames(benchmark::State& state) {
  const Buf body = payload(33);  // the size of a position-and-look packet
  Buf stream;
  for (int i = 0; i < kBatch; ++i) {
    put_varint(stream, static_cast<uint32_t>(body.size() + 1));
    stream.push_back(0x15);
    stream.insert(stream.end(), body.begin(), body.end());
  }
  read_batch(state, stream, -1);
}
BENCHMARK(BM_ReadSmallFrames);

void BM_ReadCompressedFrames(benchmark::State& state) {
  Buf packet{0x24};
  const Buf body = payload(4096);
  packet.insert(packet.end(), body.begin(), body.end());
  uLongf zlen = compressBound(packet.size());
  Buf z(zlen);
  compress2(z.data(), &zlen, packet.data(), packet.size(), 6);
  z.resize(zlen);
  Buf inner;
  put_varint(inner, static_cast<uint32_t>(packet.size()));
  inner.insert(inner.end(), z.begin(), z.end());
  Buf stream;
  for (int i = 0; i < kBatch; ++i) {
    put_varint(stream, static_cast<uint32_t>(inner.size()));
    stream.insert(stream.end(), inner.begin(), inner.end());
  }
  read_batch(state, stream, 256);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_ReadCompressedFrames);

// Sends one packet of state.range(0) body bytes per iteration.
void send_packets(benchmark::State& state, int32_t threshold) {
  Pair p;
  mc_codec::wire_set_threshold(p.wire, threshold);
  const Buf data = payload(static_cast<size_t>(state.range(0)));
  bytes::Bytes body;
  bytes::put_raw(body, data.data(), data.size());
  for (auto _ : state) {
    if (mc_codec::wire_send_packet(p.wire, 0x20, body).code != mc_codec::kOk) state.SkipWithError("send failed");
    p.drain();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  bytes::bytes_free(body);
}

void BM_SendPlain(benchmark::State& state) { send_packets(state, -1); }
BENCHMARK(BM_SendPlain)->Arg(64)->Arg(4096)->Arg(65536);

void BM_SendCompressed(benchmark::State& state) { send_packets(state, 256); }
BENCHMARK(BM_SendCompressed)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
