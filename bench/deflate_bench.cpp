// Our inflate and level-6 deflate side by side with the system zlib's, on
// chunk-like packets (mostly-zero block arrays with repeating palettes,
// 8-64 KiB), text and incompressible bytes. After the Google Benchmark
// cases (unless --benchmark_filter narrows the run) a summary prints the throughput ratios (ours / zlib) and the size
// ratio of the compressed output.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/codecs/deflate_fixtures.h"

using namespace deflate_fixtures;

namespace {

struct Sample {
  std::string name;
  Bytes data;
};

const std::vector<Sample>& corpus() {
  static const std::vector<Sample> samples = {
      {"chunk8k", chunk_like(8 << 10, 1)},     {"chunk16k", chunk_like(16 << 10, 2)},
      {"chunk64k", chunk_like(64 << 10, 3)},   {"text64k", text_like(64 << 10, 4)},
      {"mixed256k", mixed(256 << 10, 5)},      {"random64k", random_bytes(64 << 10, 6)},
  };
  return samples;
}

Bytes ours_compress(const Bytes& in) {
  textbuf::Buf b;
  deflate::zlib_compress(in.data(), in.size(), 6, b);
  Bytes out(b.data, b.data + b.len);
  textbuf::buf_free(b);
  return out;
}

Bytes zlib_compress6(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
  out.resize(n);
  return out;
}

// One call of each contestant; the buffers are reused as a caller would.
struct Contest {
  const Sample* s;
  Bytes z;  // zlib level 6 stream of the sample
  textbuf::Buf buf{};
  Bytes scratch;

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
  void ours_deflate() {
    buf.len = 0;
    deflate::Result r = deflate::zlib_compress(s->data.data(), s->data.size(), 6, buf);
    benchmark::DoNotOptimize(r);
  }
  void zlib_deflate() {
    scratch.resize(compressBound(uLong(s->data.size())));
    uLongf n = uLongf(scratch.size());
    int rc = compress2(scratch.data(), &n, s->data.data(), uLong(s->data.size()), 6);
    benchmark::DoNotOptimize(rc);
  }
};

void register_all() {
  using Op = void (Contest::*)();
  const std::pair<const char*, Op> ops[] = {{"inflate/ours", &Contest::ours_inflate},
                                            {"inflate/zlib", &Contest::zlib_inflate},
                                            {"deflate6/ours", &Contest::ours_deflate},
                                            {"deflate6/zlib", &Contest::zlib_deflate}};
  for (const Sample& s : corpus()) {
    for (const auto& [label, op] : ops) {
      benchmark::RegisterBenchmark((std::string(label) + "/" + s.name).c_str(),
                                   [&s, op = op](benchmark::State& st) {
                                     Contest c{&s, zlib_compress6(s.data), {}, {}};
                                     for (auto _ : st) (c.*op)();
                                     st.SetBytesProcessed(int64_t(st.iterations() * s.data.size()));
                                     textbuf::buf_free(c.buf);
                                   });
    }
  }
}

// Seconds per call, measured over at least 0.2 s.
double seconds_per_call(const std::function<void()>& f) {
  using clock = std::chrono::steady_clock;
  f();
  uint64_t calls = 0;
  auto start = clock::now();
  double elapsed = 0;
  while (elapsed < 0.2) {
    for (int i = 0; i < 8; ++i) f();
    calls += 8;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  return elapsed / double(calls);
}

void print_ratios() {
  std::printf("\n%-10s %14s %14s %14s %10s\n", "sample", "inflate x", "deflate6 x", "size ours/zlib",
              "zlib size");
  for (const Sample& s : corpus()) {
    Contest c{&s, zlib_compress6(s.data), {}, {}};
    double inflate_x = seconds_per_call([&] { c.zlib_inflate(); }) / seconds_per_call([&] { c.ours_inflate(); });
    double deflate_x = seconds_per_call([&] { c.zlib_deflate(); }) / seconds_per_call([&] { c.ours_deflate(); });
    double size = double(ours_compress(s.data).size()) / double(c.z.size());
    std::printf("%-10s %14.2f %14.2f %14.4f %10zu\n", s.name.c_str(), inflate_x, deflate_x, size, c.z.size());
    textbuf::buf_free(c.buf);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A run narrowed with --benchmark_filter skips the summary.
  bool summary = true;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_filter", 0) == 0) summary = false;
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary) print_ratios();
  return 0;
}
