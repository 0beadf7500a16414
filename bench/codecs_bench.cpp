// The codecs side by side with the reference libraries: AES-128-CFB8 and
// SHA-256 against OpenSSL, XXH32 against libxxhash, LZ4 blocks against
// liblz4 and JSON parsing against RapidJSON. Each pair runs on the same
// input; compare the bytes_per_second of neighbouring lines. The LZ4 cases
// run over several samples and end with a printed summary of their ratios
// (each case's median with --benchmark_repetitions). Cases run in random
// interleaving unless the command line says otherwise.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <xxhash.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/side_by_side.h"
#include "codecs/aes.h"
#include "codecs/common.h"
#include "codecs/json.h"
#include "codecs/lz4.h"
#include "codecs/sha256.h"
#include "tests/codecs/deflate_fixtures.h"

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
// Set only when the RapidJSON header is found; without it the RapidJSON case and its registration
// drop out and the file still builds with our JSON cases alone.
#define ROZEDE_HAVE_RAPIDJSON 1
#endif

namespace {

// The fixed seed makes each call with the same n return the same bytes, so paired cases that each
// build their own input still work on equal data.
std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Runs of a few block states with some noise.
std::vector<uint8_t> runs_like(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> b;
  while (b.size() < n) {
    uint8_t v = static_cast<uint8_t>(rng() % 6);
    // A run is 1 to 40 bytes, never 0, so each pass of the outer loop adds at least one byte.
    size_t run = 1 + rng() % 40;
    // The size check here cuts the last run short, so the result is exactly n bytes. About one
    // byte in 16 is replaced by a random value.
    for (size_t i = 0; i < run && b.size() < n; i++) b.push_back(rng() % 16 == 0 ? static_cast<uint8_t>(rng()) : v);
  }
  return b;
}

constexpr size_t kCipherBytes = 16384;
constexpr size_t kLz4Bytes = 65536;

void BM_Cfb8_Ours(benchmark::State& st) {
  std::vector<uint8_t> key(16, 7), data = random_bytes(kCipherBytes);
  aes::AesKey k = aes::aes128_new(key.data());
  // Sets the first byte to 1 and the other fifteen to 0, the same starting register as the IV in
  // the OpenSSL case.
  uint8_t reg[16] = {1};
  for (auto _ : st) {
    // Encrypts in place, so each iteration's input is the previous iteration's output.
    aes::aes_cfb8_encrypt(k, reg, data.data(), data.size(), data.data());
    benchmark::DoNotOptimize(data.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kCipherBytes);
  st.SetLabel(k.hardware ? "AES-NI" : "software");
}

void BM_Cfb8_OpenSsl(benchmark::State& st) {
  std::vector<uint8_t> key(16, 7), data = random_bytes(kCipherBytes);
  uint8_t iv[16] = {1};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Key and IV are set once, outside the timing. The context keeps its feedback register between
  // updates, so the iterations continue one long stream.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb8(), nullptr, key.data(), iv);
  int n = 0;
  for (auto _ : st) {
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), int(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  st.SetBytesProcessed(int64_t(st.iterations()) * kCipherBytes);
}

constexpr size_t kHashBytes = 1 << 20;

void BM_Sha256_Ours(benchmark::State& st) {
  std::vector<uint8_t> data = random_bytes(kHashBytes);
  uint8_t out[32];
  for (auto _ : st) {
    sha256::sha256(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kHashBytes);
  st.SetLabel(sha256::sha256_new().use_extensions ? "SHA extensions" : "software");
}

void BM_Sha256_OursSoft(benchmark::State& st) {
  std::vector<uint8_t> data = random_bytes(kHashBytes);
  uint8_t out[32];
  for (auto _ : st) {
    sha256::sha256_soft(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kHashBytes);
}

void BM_Sha256_OpenSsl(benchmark::State& st) {
  std::vector<uint8_t> data = random_bytes(kHashBytes);
  uint8_t out[32];
  for (auto _ : st) {
    SHA256(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kHashBytes);
}

void BM_Xxh32_Ours(benchmark::State& st) {
  std::vector<uint8_t> data = random_bytes(size_t(st.range(0)));
  // Both XXH32 cases use seed 0. Handing the hash to DoNotOptimize keeps the compiler from
  // dropping the call.
  for (auto _ : st) benchmark::DoNotOptimize(common::xxh32(data.data(), data.size(), 0));
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_Xxh32_Libxxhash(benchmark::State& st) {
  std::vector<uint8_t> data = random_bytes(size_t(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(XXH32(data.data(), data.size(), 0));
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// ---- LZ4 blocks ----
//
// Each sample is 64 KiB; both decoders expand the same block (our
// compressor's, as the server writes region chunks) into a whole 64 KiB
// output, ours appending to a reused buffer, liblz4 into a reused array. The
// compressors each write their own block of the same sample.

struct Lz4Sample {
  const char* name;
  std::vector<uint8_t> data;
};

// Runs of a few byte values with noise, block-light-like sections (packed
// 4-bit palette words and light arrays), text and a mixture with repeats at
// all distances: short and long literals, matches and offsets.
const std::vector<Lz4Sample>& lz4_samples() {
  // Built on the first call and kept until exit. The registered cases hold references to these
  // elements, so the vector must not change after registration.
  static const std::vector<Lz4Sample> samples = {
      {"runs", runs_like(kLz4Bytes)},
      {"section", deflate_fixtures::chunk_like(kLz4Bytes, 3)},
      {"text", deflate_fixtures::text_like(kLz4Bytes, 4)},
      {"mixed", deflate_fixtures::mixed(kLz4Bytes, 5)},
  };
  return samples;
}

// State for one run of one LZ4 case. The constructor compresses the sample before the timing
// starts, so the decompressors have a block ready. out_size is set only by the compressors and
// stays 0 in decompression cases.
struct Lz4Contest {
  const Lz4Sample& s;
  textbuf::Buf block{}, out{};
  // Parentheses select the constructor that takes a size; braces would treat the number as a
  // single element.
  std::vector<char> ref_out = std::vector<char>(kLz4Bytes);
  size_t out_size = 0;

  explicit Lz4Contest(const Lz4Sample& sample) : s(sample) {
    lz4::lz4_block_compress(s.data.data(), s.data.size(), block);
  }
  ~Lz4Contest() {
    textbuf::buf_free(block);
    textbuf::buf_free(out);
  }
  // The destructor frees both buffers, so a copy would free them a second time.
  Lz4Contest(const Lz4Contest&) = delete;
  Lz4Contest& operator=(const Lz4Contest&) = delete;

  bool ours_decompress() {
    // The decoder appends, so without this reset the output would grow by another 64 KiB on each
    // iteration.
    out.len = 0;
    lz4::Result r = lz4::lz4_block_decompress(block.data, block.len, kLz4Bytes, out);
    benchmark::DoNotOptimize(r);
    return r.status == lz4::kOk && r.value == kLz4Bytes;
  }
  bool liblz4_decompress() {
    // Returns the number of bytes written, or a negative value for a malformed block, so comparing
    // with the full size covers both failure and short output.
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data), ref_out.data(), int(block.len),
                                int(kLz4Bytes));
    benchmark::DoNotOptimize(n);
    return n == int(kLz4Bytes);
  }
  bool ours_compress() {
    out.len = 0;
    // LZ4_compress_default works at acceleration 1, hence the 1 passed here.
    out_size = lz4::block_compress_accel(s.data.data(), s.data.size(), out, 1);
    benchmark::DoNotOptimize(out_size);
    return out_size != 0;
  }
  bool liblz4_compress() {
    // The worst-case size for 65536 bytes is 65536 + 65536/255 + 16 = 65809. Only the first call
    // grows the array; later ones find it already that size.
    ref_out.resize(size_t(LZ4_compressBound(int(kLz4Bytes))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(s.data.data()), ref_out.data(), int(kLz4Bytes),
                                 int(ref_out.size()));
    // liblz4 reports failure as 0, which leaves out_size at 0 so that no size counter is shown.
    out_size = size_t(n > 0 ? n : 0);
    benchmark::DoNotOptimize(n);
    return n > 0;
  }
};

using Lz4Op = bool (Lz4Contest::*)();
struct Lz4Kind {
  const char* what;
  Lz4Op ours, liblz4;
};
const Lz4Kind kLz4Kinds[] = {
    {"lz4_decompress", &Lz4Contest::ours_decompress, &Lz4Contest::liblz4_decompress},
    {"lz4_compress", &Lz4Contest::ours_compress, &Lz4Contest::liblz4_compress},
};

// Registration and summary both build names here, for example "lz4_compress/ours/text". The
// summary looks times up by this string, so the two must stay identical.
std::string lz4_case(const char* what, const char* who, const char* sample) {
  return std::string(what) + "/" + who + "/" + sample;
}

void register_lz4() {
  for (const Lz4Kind& k : kLz4Kinds) {
    for (const Lz4Sample& s : lz4_samples()) {
      for (const std::pair<const char*, Lz4Op>& who : {std::pair{"ours", k.ours}, std::pair{"liblz4", k.liblz4}}) {
        Lz4Op op = who.second;
        // op is captured by value because the pair it comes from ends with the loop; s may be
        // captured by reference because the samples live until exit.
        benchmark::RegisterBenchmark(lz4_case(k.what, who.first, s.name).c_str(), [&s, op](benchmark::State& st) {
          Lz4Contest contest(s);
          bool ok = true;
          // The call stands before "&& ok" on purpose: the other way round, one failure would
          // short-circuit the rest and time empty iterations.
          for (auto _ : st) ok = (contest.*op)() && ok;
          if (!ok) st.SkipWithError("wrong size");
          // Counts uncompressed bytes for both directions, so the compressors' rates do not depend
          // on how small their blocks get.
          st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kLz4Bytes));
          if (contest.out_size != 0) st.counters["out_bytes"] = double(contest.out_size);
        });
      }
    }
  }
}

void print_lz4_summary(const side_by_side::Collector& c) {
  std::printf("\nLZ4 throughput ratios from the cases above (ours / liblz4; above 1: ours is faster)\n");
  for (const Lz4Kind& k : kLz4Kinds) {
    for (const Lz4Sample& s : lz4_samples()) {
      const double ours = c.time(lz4_case(k.what, "ours", s.name));
      const double ref = c.time(lz4_case(k.what, "liblz4", s.name));
      // A zero time on either side skips the line, which also avoids dividing by zero. Times are
      // inverted into throughput: 30 for liblz4 against 20 for ours prints 1.50.
      if (ours != 0 && ref != 0) std::printf("%-15s %-8s %6.2f\n", k.what, s.name, ref / ours);
    }
  }
}

// ---- JSON documents ----

std::string status_doc() {
  return R"({"version":{"name":"1.20.1","protocol":763},"players":{"max":20,"online":3,"sample":[)"
         R"({"name":"Alice","id":"8667ba71-b85a-4004-af54-457a9734eed7"},{"name":"Bob","id":"2b1e0b8e-5d1b-3e2f-9b3a-3c4d5e6f7a8b"}]},)"
         R"("description":{"text":"A Minecraft Server"},"enforcesSecureChat":false})";
}

std::string ops_doc() {
  std::string s = "[";
  // The length is tested before each entry, so the last one carries the text slightly past 100000
  // bytes.
  for (int i = 0; s.size() < 100000; i++) {
    char buf[256];
    // The unsigned product wraps modulo 2^32. Entry 1 gets the uuid
    // 9e3779b1-0001-3001-a007-000000009e37 and level 1.
    snprintf(buf, sizeof buf,
             "%s\n  {\n    \"uuid\": \"%08x-%04x-3%03x-a%03x-%012x\",\n    \"name\": \"Player%d\",\n    \"level\": %d,\n"
             "    \"bypassesPlayerLimit\": false\n  }",
             i ? "," : "", i * 2654435761u, i & 0xFFFF, i & 0xFFF, (i * 7) & 0xFFF, i * 40503, i, i % 5);
    s += buf;
  }
  return s + "\n]\n";
}

// A command tree in the shape the command data uses: typed nodes with
// children, executable flags and argument parsers with properties.
void tree_node(std::string& s, int depth, int& id) {
  // Depth 0 is the root, depths 1 and 3 are literals, depths 2 and 4 arguments.
  s += "{\"type\":\"" + std::string(depth == 0 ? "root" : depth % 2 ? "literal" : "argument") + "\"";
  if (depth % 2 == 0 && depth > 0)
    s += ",\"parser\":\"minecraft:entity\",\"properties\":{\"amount\":\"single\",\"type\":\"players\"}";
  if (depth > 1) s += ",\"executable\":true";
  // Depth 4 ends the recursion. With 60 children at the root and 3 below, the tree has 1 + 60 +
  // 180 + 540 + 1620 = 2401 nodes.
  if (depth < 4) {
    s += ",\"children\":{";
    int n = depth == 0 ? 60 : 3;
    for (int i = 0; i < n; i++) {
      // id is shared by reference through the whole recursion, so no key repeats: the first path
      // down is cmd0, target1, cmd2, target3.
      s += (i ? ",\"" : "\"") + std::string(depth % 2 ? "target" : "cmd") + std::to_string(id++) + "\":";
      tree_node(s, depth + 1, id);
    }
    s += "}";
  }
  s += "}";
}

std::string tree_doc() {
  std::string s;
  int id = 0;
  tree_node(s, 0, id);
  return s;
}

// The order must match kDocNames, since the same argument picks both the text and the label.
std::string doc_for(int64_t which) { return which == 0 ? status_doc() : which == 1 ? ops_doc() : tree_doc(); }
const char* kDocNames[] = {"status", "ops", "command tree"};

void BM_JsonParse_Ours(benchmark::State& st) {
  std::string text = doc_for(st.range(0));
  json::Doc d;
  // One Doc serves all iterations, so its setup and release fall outside the timing.
  json::json_new(d);
  for (auto _ : st) benchmark::DoNotOptimize(json::json_parse_span(d, text).ok);
  json::json_free(d);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(text.size()));
  st.SetLabel(kDocNames[st.range(0)]);
}

#ifdef ROZEDE_HAVE_RAPIDJSON
void BM_JsonParse_RapidJson(benchmark::State& st) {
  std::string text = doc_for(st.range(0));
  for (auto _ : st) {
    // Made anew each iteration, so constructing and destroying the document counts in RapidJSON's
    // time.
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(d.HasParseError());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(text.size()));
  st.SetLabel(kDocNames[st.range(0)]);
}
BENCHMARK(BM_JsonParse_RapidJson)->DenseRange(0, 2);
#endif

}  // namespace

BENCHMARK(BM_Cfb8_Ours);
BENCHMARK(BM_Cfb8_OpenSsl);
BENCHMARK(BM_Sha256_Ours);
BENCHMARK(BM_Sha256_OursSoft);
BENCHMARK(BM_Sha256_OpenSsl);
BENCHMARK(BM_Xxh32_Ours)->Arg(64)->Arg(65536);
BENCHMARK(BM_Xxh32_Libxxhash)->Arg(64)->Arg(65536);
BENCHMARK(BM_JsonParse_Ours)->DenseRange(0, 2);

int main(int argc, char** argv) {
  // Must come before the run, which can only execute cases already registered; the summary comes
  // last because it reads the times collected during the run.
  register_lz4();
  side_by_side::Collector collector;
  side_by_side::run(argc, argv, collector);
  print_lz4_summary(collector);
  return 0;
}
