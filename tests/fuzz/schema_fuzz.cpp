// Decodes random packet bodies against schema programs. The first input byte
// picks the program, the rest is the body. Beyond memory safety it checks
// that the three output modes agree on validity, that a failed decode leaves
// the read position alone, that found ranges lie inside the body, and that a
// valid body rendered as a values text encodes again to a body with the same
// rendering.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "tests/protocol/mc_schema_fixtures.h"

namespace {

using namespace schema_fixtures;

struct Target {
  Prog prog;
  std::vector<std::string> paths;
  // A bool byte above 1 that feeds a switch renders as "true" and so selects
  // another case when encoded again; such programs skip the round trip.
  bool round_trip = true;
};

std::vector<Target> make_targets() {
  std::vector<Target> t;
  t.push_back({struct_({field("protocolVersion", 0, scalar(11)), field("serverHost", 0, string_()),
                        field("serverPort", 0, scalar(2)), field("nextState", 0, scalar(11))}),
               {"serverHost", "nextState"}});
  t.push_back({struct_({field("username", 0, string_()), field("playerUUID", 0, option(scalar(13)))}),
               {"username", "playerUUID"}});
  t.push_back({struct_({field("slot", 0, scalar(3)), field("item", 0, item_stack())}), {"item", "item.present"}, false});
  t.push_back({position_look(), {"x", "onGround"}});
  t.push_back({map_chunk(), {"chunkData", "skyLight", "blockEntities.nbtData"}});
  t.push_back({every_instruction(), {"name", "data.d", "sound", "top.s", "tail"}, false});
  t.push_back({every_instruction(false), {"name", "data.d", "sound", "top.s", "tail"}});
  t.push_back({struct_({field("a", 0, nbt(0)), field("b", 0, nbt(1)), field("c", 0, nbt(2)), field("d", 0, nbt(3))}),
               {"a", "c"}});
  t.push_back({struct_({field("target", 0, scalar(11)), field("mouse", 1, scalar(11)),
                        field("x", 0, switch_(0, {{2, scalar(8)}}, void_())),
                        field("hand", 0, switch_(0, {{0, scalar(11)}, {2, scalar(11)}}, void_())),
                        field("sneaking", 0, scalar(10))}),
               {"hand", "sneaking"}});
  return t;
}

const std::vector<Target>& targets() {
  static const std::vector<Target> t = make_targets();
  return t;
}

void check(bool cond) {
  if (!cond) std::abort();
}

std::string render(const Prog& prog, const uint8_t* data, size_t n, bool* ok) {
  bytes::Bytes r = bytes::bytes_new();
  bytes::put_raw(r, data, n);
  textbuf::Buf out;
  *ok = mc_schema::walk_values(prog.data(), r, out);
  std::string s(textbuf::buf_view(out));
  textbuf::buf_free(out);
  bytes::bytes_free(r);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Target& t = targets()[data[0] % targets().size()];
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  bytes::Bytes r = bytes::bytes_new();
  bytes::put_raw(r, body, n);

  bool whole = mc_schema::run(t.prog.data(), r, nullptr, {}, true, nullptr, nullptr, false);
  check(bytes::bytes_pos(r) == (whole ? n : 0));
  bytes::bytes_reset(r);
  textbuf::Buf text;
  check(mc_schema::walk(t.prog.data(), r, text) == whole);
  textbuf::buf_free(text);
  bytes::bytes_reset(r);
  bool prefix = mc_schema::walk_prefix(t.prog.data(), r, text);
  textbuf::buf_free(text);
  check(!whole || prefix);
  check(bytes::bytes_pos(r) <= n);

  for (const std::string& path : t.paths) {
    bytes::bytes_reset(r);
    uint64_t start = 0, len = 0;
    bool found = mc_schema::field_range(t.prog.data(), path, r, &start, &len);
    check(bytes::bytes_pos(r) == 0);
    check(!found || whole);
    if (found) check(start <= n && len <= n - start);
  }
  bytes::bytes_free(r);

  bool ok = false;
  std::string values = render(t.prog, body, n, &ok);
  check(ok == whole);
  if (ok && t.round_trip) {
    bytes::Bytes again = bytes::bytes_new();
    textbuf::Buf err;
    bool encoded = mc_encode::encode(t.prog.data(), values, again, &err);
    if (!encoded) std::fprintf(stderr, "%.*s\n%s\n", int(err.len), err.data, values.c_str());
    check(encoded);
    bool ok2 = false;
    check(render(t.prog, bytes::bytes_ptr(again), bytes::bytes_len(again), &ok2) == values);
    check(ok2);
    bytes::bytes_free(again);
    textbuf::buf_free(err);
  }
  return 0;
}
