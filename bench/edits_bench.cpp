// The block-edit record at the sizes a long session reaches: `edits`
// positions, 100 to a column (so edits / 100 edited columns), spread over a
// square of columns around 0.
//  - BM_EditedColumn: what streaming an edited column and saving it ask of
//    the record: the column's states written over a column buffer, then
//    its section mask; one column per iteration, each in turn.
//  - BM_EditsSet: recording one new position (the record grows as it
//    would during play; items are positions).
//  - BM_DirtySnapshot: listing the unsaved columns with their section masks
//    when one column in ten was edited since the last save.
// Only sv_edits is used, so the same file builds against an older record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "play/sv_edits.h"

namespace {

constexpr int32_t kPerColumn = 100;
constexpr int32_t kMinY = -64, kHeight = 384;

// The column of the n-th edited column, on a square grid around 0.
void column_at(int64_t n, int64_t side, int32_t& cx, int32_t& cz) {
  cx = static_cast<int32_t>(n % side - side / 2);
  cz = static_cast<int32_t>(n / side - side / 2);
}

int64_t side_of(int64_t columns) {
  int64_t side = 1;
  while (side * side < columns) ++side;
  return side;
}

// Fills the record: edits / kPerColumn columns with kPerColumn positions each.
bool fill(sv_edits::Edits& e, int64_t edits) {
  const int64_t columns = edits / kPerColumn, side = side_of(columns);
  uint32_t r = 12345;
  for (int64_t c = 0; c < columns; ++c) {
    int32_t cx = 0, cz = 0;
    column_at(c, side, cx, cz);
    for (int32_t i = 0; i < kPerColumn; ++i) {
      r = r * 1103515245u + 12345u;
      const int32_t x = cx * 16 + static_cast<int32_t>(r >> 28), z = cz * 16 + static_cast<int32_t>((r >> 24) & 15);
      const int32_t y = -64 + i;  // distinct positions within the column
      if (!sv_edits::edits_set(e, x, y, z, static_cast<int32_t>(r & 0x3FFF))) return false;
    }
  }
  return true;
}

void BM_EditedColumn(benchmark::State& state) {
  sv_edits::Edits e;
  if (!sv_edits::edits_new(e) || !fill(e, state.range(0))) {
    state.SkipWithError("the record could not be filled");
    sv_edits::edits_free(e);
    return;
  }
  const int64_t columns = state.range(0) / kPerColumn, side = side_of(columns);
  std::vector<uint16_t> states(static_cast<size_t>(kHeight) * 256);
  uint64_t masks = 0;
  int64_t n = 0;
  for (auto _ : state) {
    int32_t cx = 0, cz = 0;
    column_at(n++ % columns, side, cx, cz);
    sv_edits::edits_apply_column(e, cx, cz, kMinY, kHeight, states.data());
    masks |= sv_edits::edits_section_mask(e, cx, cz, -8);
  }
  benchmark::DoNotOptimize(states.data());
  if (masks == 0) state.SkipWithError("no column held an edit");
  state.counters["columns"] = static_cast<double>(columns);
  sv_edits::edits_free(e);
}
BENCHMARK(BM_EditedColumn)->Arg(6400)->Arg(64000)->Arg(256000)->Unit(benchmark::kMicrosecond);

void BM_EditsSet(benchmark::State& state) {
  sv_edits::Edits e;
  if (!sv_edits::edits_new(e)) {
    state.SkipWithError("no record");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    // Positions walk a 256-block square column by column, 384 high.
    const int32_t x = static_cast<int32_t>(n % 256), z = static_cast<int32_t>((n / 256) % 256);
    const int32_t y = static_cast<int32_t>(n / 65536 % 384) - 64;
    if (!sv_edits::edits_set(e, x, y, z, 1)) {
      state.SkipWithError("edits_set failed");
      break;
    }
    ++n;
  }
  state.SetItemsProcessed(n);
  sv_edits::edits_free(e);
}
BENCHMARK(BM_EditsSet);

void BM_DirtySnapshot(benchmark::State& state) {
  sv_edits::Edits e;
  if (!sv_edits::edits_new(e) || !fill(e, state.range(0))) {
    state.SkipWithError("the record could not be filled");
    sv_edits::edits_free(e);
    return;
  }
  sv_edits::edits_clear_dirty(e);
  const int64_t columns = state.range(0) / kPerColumn, side = side_of(columns);
  for (int64_t c = 0; c < columns; c += 10) {
    int32_t cx = 0, cz = 0;
    column_at(c, side, cx, cz);
    sv_edits::edits_set(e, cx * 16, 0, cz * 16, 1);
  }
  uint64_t listed = 0;
  for (auto _ : state) {
    sv_edits::DirtySnapshot snap;
    if (!sv_edits::edits_dirty_snapshot(e, -8, snap)) {
      state.SkipWithError("no snapshot");
      break;
    }
    listed = snap.count;
    sv_edits::dirty_snapshot_free(snap);
  }
  state.counters["listed"] = static_cast<double>(listed);
  sv_edits::edits_free(e);
}
BENCHMARK(BM_DirtySnapshot)->Arg(64000)->Arg(256000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
