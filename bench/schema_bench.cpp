// Packets per second through the schema encoder and decoder with the 1.20.1
// programs: map_chunk (16 KiB of section data, 18 sky light arrays, about
// 55 KB of body) and the small position_look movement packet. Every decode
// runs over the whole body (the run must consume it exactly, and the read
// position is checked to have reached the end). Validate only walks the
// fields; Decode also renders every field's value as a values text.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/mc_schema_fixtures.h"

namespace {

using namespace schema_fixtures;

const std::string kMovementText =
    "x=0x4059000000000000\ny=0x4050000000000000\nz=0xc03e000000000000\nyaw=0x42b40000\npitch=0x41200000\n"
    "onGround=true\n";

// The 1.20.1 program of (state, direction, wire id).
const uint8_t* program_763(int32_t st, int32_t dir, int32_t id) {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  return v.ops.packet_schema(st, dir, id);
}

const uint8_t* map_chunk_763() { return program_763(3, 1, 36); }
const uint8_t* position_look_763() { return program_763(3, 0, 21); }

void encode_loop(benchmark::State& state, const uint8_t* prog, const std::string& text) {
  bytes::Bytes out = bytes::bytes_new();
  for (auto _ : state) {
    bytes::bytes_clear(out);
    if (!mc_encode::encode(prog, text, out, nullptr)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(bytes::bytes_ptr(out));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes::bytes_len(out)));
  bytes::bytes_free(out);
}

// Decodes the whole body each time; with `values` every field is rendered
// into a reused text buffer as well.
void decode_loop(benchmark::State& state, const uint8_t* prog, const std::string& text, bool values) {
  bytes::Bytes body = bytes::bytes_new();
  if (!mc_encode::encode(prog, text, body, nullptr)) state.SkipWithError("encode failed");
  textbuf::Buf out;
  for (auto _ : state) {
    bytes::bytes_reset(body);
    out.len = 0;
    if (!mc_schema::run(prog, body, values ? &out : nullptr, "", true, nullptr, nullptr, true) ||
        body.pos != body.len) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(body.pos + out.len);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes::bytes_len(body)));
  if (values) state.counters["text_bytes"] = static_cast<double>(out.len);
  textbuf::buf_free(out);
  bytes::bytes_free(body);
}

void BM_EncodeMapChunk(benchmark::State& state) {
  encode_loop(state, map_chunk_763(), map_chunk_text(16384, 18));
}
// The whole body walked and checked (byte arrays are bounds-checked, not
// read: this is the cost of validating a packet).
void BM_ValidateMapChunk(benchmark::State& state) {
  decode_loop(state, map_chunk_763(), map_chunk_text(16384, 18), false);
}
// The whole body decoded into every field's value.
void BM_DecodeMapChunk(benchmark::State& state) {
  decode_loop(state, map_chunk_763(), map_chunk_text(16384, 18), true);
}
void BM_EncodeMovement(benchmark::State& state) { encode_loop(state, position_look_763(), kMovementText); }
void BM_DecodeMovement(benchmark::State& state) { decode_loop(state, position_look_763(), kMovementText, false); }

BENCHMARK(BM_EncodeMapChunk);
BENCHMARK(BM_ValidateMapChunk);
BENCHMARK(BM_DecodeMapChunk);
BENCHMARK(BM_EncodeMovement);
BENCHMARK(BM_DecodeMovement);

}  // namespace

BENCHMARK_MAIN();
