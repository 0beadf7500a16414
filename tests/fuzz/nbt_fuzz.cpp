// Feeds arbitrary bytes to the NBT document parser and the tag skipper; a
// parsed document must write back to exactly the bytes it consumed, and the
// skipper, run over the same root, must agree with the parser: both succeed
// and stop at the same byte, or both fail. The one difference allowed is
// depth: the skipper takes 256 levels below the root's payload where the
// parser takes 511, so a document deeper than that must fail the skipper as
// too deep. A walk bounded as the parser is (511 levels, the entries its
// node array holds) must agree with it exactly. Each reader reads its own
// copy of the input in a heap block of its exact size, so that a read past
// it is reported.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/bytes.h"
#include "tests/support/exact_bytes.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The deepest payload at or below `node`, which sits at `level`.
uint32_t deepest(const mc_nbt::Doc& doc, uint32_t node, uint32_t level) {
  uint32_t most = level;
  for (uint32_t c = mc_nbt::nbt_first(doc, node); c != 0; c = mc_nbt::nbt_next(doc, c)) {
    most = std::max(most, deepest(doc, c, level + 1));
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::ExactBytes held_in(data, size), held_skip(data, size), held_within(data, size), held_again(data, size);
  bytes::Bytes& in = held_in.view();
  mc_nbt::Doc doc{};
  const mc_nbt::ParseResult parsed = mc_nbt::doc_parse(doc, in, false, false);
  if (parsed.ok) {
    bytes::Bytes out{};
    mc_nbt::doc_write(doc, out);
    check(out.len == in.pos && std::memcmp(out.data, data, out.len) == 0);
    bytes::bytes_free(out);
  }

  bytes::Bytes& skip = held_skip.view();
  uint64_t name_len = 0;
  uint32_t skipped = nbt::nbt_read_root(skip, name_len).status;
  if (skipped == nbt::kOk) skipped = nbt::nbt_skip_payload(skip, nbt::kCompound).status;
  if (!parsed.ok) {
    check(skipped != nbt::kOk || parsed.status == mc_nbt::kLimit);
  } else if (deepest(doc, mc_nbt::doc_root(doc), 0) <= 256) {
    check(skipped == nbt::kOk && skip.pos == in.pos);
  } else {
    check(skipped == nbt::kTooDeep);
  }

  bytes::Bytes& within = held_within.view();
  uint32_t walked = nbt::nbt_read_root(within, name_len).status;
  nbt::Walk w;
  w.levels = mc_nbt::kMaxDepth - 1;
  w.entries = mc_nbt::kMaxNodes - 2;
  if (walked == nbt::kOk) walked = nbt::nbt_walk_within(within, nbt::kCompound, w, nullptr, nullptr).status;
  check((walked == nbt::kOk) == (parsed.ok == 1));
  if (parsed.ok) check(within.pos == in.pos && w.deepest == deepest(doc, mc_nbt::doc_root(doc), 0));
  mc_nbt::doc_free(doc);

  // The skipper from the first byte on, as a compound's payload.
  bytes::Bytes& again = held_again.view();
  nbt::nbt_skip_payload(again, nbt::kCompound);
  return 0;
}
