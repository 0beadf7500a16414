// Packets per second through the schema encoder and decoder with the 1.20.1
// programs: map_chunk (16 KiB of section data, 18 sky light arrays, about
// 55 KB of body) and the small position_look movement packet. Every decode
// runs over the whole body (the run must consume it exactly, and the read
// position is checked to have reached the end). Validate only walks the
// fields; Decode also renders every field's value as a values text.
//
// The dense item rows time the decoder's NBT walk where it works hardest:
// a set_creative_slot whose item tag is as node-dense as a slot takes,
// looked up as the creative handler looks up its item field (the whole body
// walked), side by side with a reference: a plain streaming skip of the same
// tag written here, one recursive call a node with no bound but the input.
// Two tags: DenseEmpty, a list of 32,758 empty compounds (one byte a node,
// the densest NBT there is), and DenseEntries, a list of compounds that each
// hold one byte entry with an empty name (five bytes for two nodes: every
// node a call in any walk). ns_per_node is the CPU time per call over the
// tag's nodes; the program ends with the ratios ours / reference (above 1:
// ours is slower), each case's median with --benchmark_repetitions=3.
// EntryThenEmpties_Ours looks up an item whose tag's list holds one
// compound with a byte entry, then 32,000 empty ones: ns_per_entry shows
// whether the run after the entry still goes the fast way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "bench/side_by_side.h"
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

// ---- dense item tags ----

constexpr uint32_t kTagBytes = 32768;  // the largest tag payload a slot takes

void put_be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// A named root compound {x: [...]} whose list holds `n` compounds, each
// `element` bytes long.
std::string dense_tag(const std::string& element, uint32_t n) {
  std::string t = {'\x0a', '\0', '\0', '\x09', '\0', '\x01', 'x', '\x0a'};
  put_be32(t, n);
  for (uint32_t i = 0; i < n; ++i) t += element;
  t.push_back('\0');
  return t;
}

struct DenseShape {
  std::string element;  // one compound of the list
  uint32_t nodes_each;  // nodes it holds, itself included
};
const DenseShape kEmpty{std::string(1, '\0'), 1};
const DenseShape kEntries{std::string("\x01\0\0\x07\0", 5), 2};

// How many elements fill a tag payload of kTagBytes.
uint32_t elements_of(const DenseShape& d) { return (kTagBytes - 10) / static_cast<uint32_t>(d.element.size()); }

// A set_creative_slot body: hotbar slot 36, a present stone, count 1, then
// the tag.
std::string creative_body(const std::string& tag) {
  std::string b = {'\0', '\x24', '\x01', '\x01', '\x01'};
  return b + tag;
}

std::string dense_body(const DenseShape& d) { return creative_body(dense_tag(d.element, elements_of(d))); }

int32_t creative_slot_id() {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  return mc_version::version_pid(v, static_cast<int32_t>(mc_version::SemId::play_toServer_set_creative_slot));
}

// The reference: one call a payload, bounded by the input only.
bool ref_skip(const uint8_t*& p, const uint8_t* end, uint8_t tag) {
  static constexpr uint32_t kFixed[] = {0, 1, 2, 4, 8, 4, 8};
  auto be = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | *p++;
    return v;
  };
  switch (tag) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      if (end - p < kFixed[tag]) return false;
      p += kFixed[tag];
      return true;
    case 7: case 11: case 12: {
      if (end - p < 4) return false;
      const uint64_t n = uint64_t{be(4)} * (tag == 7 ? 1 : tag == 11 ? 4 : 8);
      if (static_cast<uint64_t>(end - p) < n) return false;
      p += n;
      return true;
    }
    case 8: {
      if (end - p < 2) return false;
      const uint32_t n = be(2);
      if (static_cast<uint32_t>(end - p) < n) return false;
      p += n;
      return true;
    }
    case 9: {
      if (end - p < 5) return false;
      const uint8_t et = *p++;
      const uint32_t n = be(4);
      for (uint32_t i = 0; i < n; ++i)
        if (!ref_skip(p, end, et)) return false;
      return true;
    }
    case 10:
      for (;;) {
        if (p == end) return false;
        const uint8_t t = *p++;
        if (t == 0) return true;
        if (end - p < 2) return false;
        const uint32_t n = be(2);
        if (static_cast<uint32_t>(end - p) < n) return false;
        p += n;
        if (!ref_skip(p, end, t)) return false;
      }
    default:
      return false;
  }
}

void dense_counters(benchmark::State& state, const DenseShape& d) {
  const double nodes = 2.0 + static_cast<double>(elements_of(d)) * d.nodes_each;  // root and list too
  state.counters["nodes"] = nodes;
  state.counters["ns_per_node"] =
      benchmark::Counter(nodes * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Ours: the item field of the body looked up as the creative handler does.
void item_lookup(benchmark::State& state, std::string text) {
  const uint8_t* prog = program_763(3, 0, creative_slot_id());
  bytes::Bytes body;
  body.data = reinterpret_cast<uint8_t*>(text.data());
  body.cap = body.len = text.size();
  for (auto _ : state) {
    uint64_t start = 0, len = 0;
    body.pos = 0;
    if (!mc_schema::field_range(prog, "item", body, &start, &len)) {
      state.SkipWithError("the body does not decode");
      break;
    }
    benchmark::DoNotOptimize(start + len);
  }
}

void dense_ours(benchmark::State& state, const DenseShape& d) {
  item_lookup(state, dense_body(d));
  dense_counters(state, d);
}

void dense_reference(benchmark::State& state, const DenseShape& d) {
  const std::string text = dense_body(d);
  const uint8_t* tag = reinterpret_cast<const uint8_t*>(text.data()) + 5;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(text.data()) + text.size();
  for (auto _ : state) {
    const uint8_t* p = tag + 3;  // past the tag byte and the empty name
    if (!ref_skip(p, end, 10) || p != end) {
      state.SkipWithError("the reference does not take the tag");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
  dense_counters(state, d);
}

void BM_DenseEmpty_Ours(benchmark::State& state) { dense_ours(state, kEmpty); }
void BM_DenseEmpty_Reference(benchmark::State& state) { dense_reference(state, kEmpty); }
void BM_DenseEntries_Ours(benchmark::State& state) { dense_ours(state, kEntries); }
void BM_DenseEntries_Reference(benchmark::State& state) { dense_reference(state, kEntries); }
BENCHMARK(BM_DenseEmpty_Ours);
BENCHMARK(BM_DenseEmpty_Reference);
BENCHMARK(BM_DenseEntries_Ours);
BENCHMARK(BM_DenseEntries_Reference);

// ---- a run of empty compounds after an entry ----

constexpr uint32_t kEmptiesAfterEntry = 32000;
// The list's elements and the one byte entry among them.
constexpr double kEntriesAfterEntry = kEmptiesAfterEntry + 2.0;

// {x: [{"": 7b}, {}, {}, ...]}: the list's first compound holds a byte
// entry, the 32,000 after it are empty.
std::string entry_then_empties_tag() {
  std::string t = dense_tag(std::string(1, '\0'), kEmptiesAfterEntry + 1);
  t.insert(12, std::string("\x01\0\0\x07", 4));  // into the first compound, before its end
  return t;
}

// The decoder passes the run eight bytes at a time only when it goes back
// to its fast path after a compound it had to open; one node at a time the
// row costs dozens of times more. ns_per_entry is the CPU time per entry.
void BM_EntryThenEmpties_Ours(benchmark::State& state) {
  item_lookup(state, creative_body(entry_then_empties_tag()));
  state.counters["ns_per_entry"] = benchmark::Counter(
      kEntriesAfterEntry * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EntryThenEmpties_Ours);

}  // namespace

int main(int argc, char** argv) {
  side_by_side::Collector collector;
  side_by_side::run(argc, argv, collector);
  std::printf("\nDense item tags, decoder walk / reference skip (CPU time; above 1: ours is slower)\n");
  for (const char* shape : {"BM_DenseEmpty", "BM_DenseEntries"}) {
    const double ours = collector.time(std::string(shape) + "_Ours");
    const double ref = collector.time(std::string(shape) + "_Reference");
    if (ours > 0 && ref > 0) std::printf("  %-16s %.2f\n", shape + 3, ours / ref);
  }
  return 0;
}
