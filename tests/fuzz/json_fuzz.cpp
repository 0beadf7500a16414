// Fuzzes the JSON parser with arbitrary bytes. A document that parses must
// write back through every writer into text that parses to the same shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/json.h"

namespace {

void same_shape(const json::Doc& a, const json::Doc& b) {
  if (a.nodes.count != b.nodes.count) abort();
  for (uint64_t i = 0; i < a.nodes.count; i++)
  {
    const json::Node &x = a.nodes.data[i], &y = b.nodes.data[i];
    // Numbers beyond the double range are written as null.
    bool infinite = x.kind == json::kNumber && !x.is_int && (x.number - x.number) != 0;
    if ((infinite ? y.kind != json::kNull : x.kind != y.kind) || x.child_count != y.child_count) abort();
  }
}

void reparse(const json::Doc& d, const textbuf::Buf& text) {
  json::Doc again;
  json::json_new(again);
  if (!json::json_parse(again, text.data, text.len).ok) abort();
  same_shape(d, again);
  json::json_free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Doc d;
  json::json_new(d);
  json::ParseResult r = json::json_parse(d, data, size);
  if (r.ok != (json::json_err_code(d) == 0)) abort();
  if (r.ok) {
    textbuf::Buf out{};
    if (!json::json_write(d, 0, out, size % 2 == 0)) abort();
    reparse(d, out);
    out.len = 0;
    if (!json::json_write_pretty(d, 0, out, 2, true)) abort();
    reparse(d, out);
    out.len = 0;
    json::Opts o = json::json_opts_indent(1);
    o.flags |= json::kSortKeys;
    if (!json::json_write_opts(d, 0, out, o)) abort();
    json::Doc sorted;
    json::json_new(sorted);
    if (!json::json_parse(sorted, out.data, out.len).ok || sorted.nodes.count != d.nodes.count) abort();
    json::json_free(sorted);
    textbuf::buf_free(out);
    for (uint64_t i = 0; i < 64 && i < d.nodes.count; i++) json::json_child_at(d, 0, i);
  }
  json::json_free(d);
  return 0;
}
