// Decodes random packet bodies against schema programs: every serverbound
// program of the 1.20.1 blob (handshake, status, login and play) and a few
// hand-assembled ones. The first two input bytes pick the program, the rest
// is the body, held in a heap block of its exact size so that a read past
// it is reported. Beyond memory safety it checks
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
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/mc_schema_fixtures.h"
#include "tests/support/exact_bytes.h"

namespace {

using namespace schema_fixtures;

struct Target {
  Prog prog;  // empty for a blob program
  std::vector<std::string> paths;
  // A bool byte above 1 that feeds a switch renders as "true" and so selects
  // another case when encoded again; such programs skip the round trip.
  bool round_trip = true;
  const uint8_t* blob_prog = nullptr;  // the program run: in the blob or prog's bytes
};

// Serverbound packets whose item stacks switch on a bool byte (see Target).
bool holds_items(const char* name) {
  return std::string_view(name) == "set_creative_slot" || std::string_view(name) == "window_click";
}

void add_serverbound_763(std::vector<Target>& t) {
  mc_version::Version v;
  mc_version::version_empty(v);
  if (!mc_versions::version_by_protocol(763, v)) std::abort();
  for (int state = 0; state <= 3; state++) {
    for (int id = 0; id < v.ops.packet_id_limit(state, 0); id++) {
      const uint8_t* prog = v.ops.packet_schema(state, 0, id);
      if (!prog) continue;
      Target x;
      x.blob_prog = prog;
      x.paths = {"location", "username", "item", "message", "x"};
      x.round_trip = !holds_items(v.ops.packet_name(state, 0, id));
      t.push_back(x);
    }
  }
}

std::vector<Target> make_targets() {
  std::vector<Target> t;
  add_serverbound_763(t);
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
  static const std::vector<Target> t = [] {
    std::vector<Target> x = make_targets();
    for (Target& e : x)
      if (!e.blob_prog) e.blob_prog = e.prog.data();
    return x;
  }();
  return t;
}

void check(bool cond) {
  if (!cond) std::abort();
}

std::string render(const uint8_t* prog, const uint8_t* data, size_t n, bool* ok) {
  test_support::ExactBytes body(data, n);
  textbuf::Buf out;
  *ok = mc_schema::walk_values(prog, body.view(), out);
  std::string s(textbuf::buf_view(out));
  textbuf::buf_free(out);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Target& t = targets()[(data[0] * 256u + data[1]) % targets().size()];
  const uint8_t* prog = t.blob_prog;
  const uint8_t* body = data + 2;
  size_t n = size - 2;
  test_support::ExactBytes held(body, n);
  bytes::Bytes& r = held.view();

  bool whole = mc_schema::run(prog, r, nullptr, {}, true, nullptr, nullptr, false);
  check(bytes::bytes_pos(r) == (whole ? n : 0));
  bytes::bytes_reset(r);
  textbuf::Buf text;
  check(mc_schema::walk(prog, r, text) == whole);
  textbuf::buf_free(text);
  bytes::bytes_reset(r);
  bool prefix = mc_schema::walk_prefix(prog, r, text);
  textbuf::buf_free(text);
  check(!whole || prefix);
  check(bytes::bytes_pos(r) <= n);

  for (const std::string& path : t.paths) {
    bytes::bytes_reset(r);
    uint64_t start = 0, len = 0;
    bool found = mc_schema::field_range(prog, path, r, &start, &len);
    check(bytes::bytes_pos(r) == 0);
    check(!found || whole);
    if (found) check(start <= n && len <= n - start);
  }

  bool ok = false;
  std::string values = render(prog, body, n, &ok);
  check(ok == whole);
  if (ok && t.round_trip) {
    bytes::Bytes again = bytes::bytes_new();
    textbuf::Buf err;
    bool encoded = mc_encode::encode(prog, values, again, &err);
    if (!encoded) std::fprintf(stderr, "%.*s\n%s\n", int(err.len), err.data, values.c_str());
    check(encoded);
    bool ok2 = false;
    check(render(prog, bytes::bytes_ptr(again), bytes::bytes_len(again), &ok2) == values);
    check(ok2);
    bytes::bytes_free(again);
    textbuf::buf_free(err);
  }
  return 0;
}
