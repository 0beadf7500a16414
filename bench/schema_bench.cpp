// Packets per second through the schema encoder and decoder: a map_chunk-sized
// packet (16 KiB of section data, 18 sky light arrays, about 55 KB of body)
// and a small movement packet.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "tests/protocol/mc_schema_fixtures.h"

namespace {

using namespace schema_fixtures;

const std::string kMovementText =
    "x=0x4059000000000000\ny=0x4050000000000000\nz=0xc03e000000000000\nyaw=0x42b40000\npitch=0x41200000\n"
    "onGround=true\n";

void encode_loop(benchmark::State& state, const Prog& prog, const std::string& text) {
  bytes::Bytes out = bytes::bytes_new();
  for (auto _ : state) {
    bytes::bytes_clear(out);
    if (!mc_encode::encode(prog.data(), text, out, nullptr)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(bytes::bytes_ptr(out));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes::bytes_len(out)));
  bytes::bytes_free(out);
}

void decode_loop(benchmark::State& state, const Prog& prog, const std::string& text, std::string_view target) {
  bytes::Bytes body = bytes::bytes_new();
  if (!mc_encode::encode(prog.data(), text, body, nullptr)) state.SkipWithError("encode failed");
  for (auto _ : state) {
    bytes::bytes_reset(body);
    uint64_t start = 0, len = 0;
    if (!mc_schema::run(prog.data(), body, nullptr, target, true, &start, &len, false))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(start + len);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes::bytes_len(body)));
  bytes::bytes_free(body);
}

void BM_EncodeMapChunk(benchmark::State& state) {
  encode_loop(state, map_chunk(), map_chunk_text(16384, 18));
}
void BM_DecodeMapChunk(benchmark::State& state) {
  decode_loop(state, map_chunk(), map_chunk_text(16384, 18), "chunkData");
}
void BM_EncodeMovement(benchmark::State& state) { encode_loop(state, position_look(), kMovementText); }
void BM_DecodeMovement(benchmark::State& state) { decode_loop(state, position_look(), kMovementText, "yaw"); }

BENCHMARK(BM_EncodeMapChunk);
BENCHMARK(BM_DecodeMapChunk);
BENCHMARK(BM_EncodeMovement);
BENCHMARK(BM_DecodeMovement);

}  // namespace

BENCHMARK_MAIN();
