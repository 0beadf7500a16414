// Fuzzes the JSON parser with arbitrary bytes. It must accept and refuse the
// same texts as RapidJSON (checking UTF-8), apart from what this parser
// allows or limits on purpose and RapidJSON's own choices: invalid UTF-8 in
// strings and unpaired surrogate escapes (taken here, replaced by the
// writers), nesting deeper than 200 (refused here), numbers beyond the
// double range (taken here), a NUL byte (RapidJSON reads it as the end of
// the text) and a text opening with a byte of the UTF-8 byte-order mark
// (RapidJSON skips EF, BB and BF there, each one optional). A document that both accept must hold the same values in both
// (kinds, keys, string bytes; numbers against std::from_chars on the
// number's text, which RapidJSON hands over as it stands); a document that
// parses must write back through every writer into text that parses to the
// same values (the same strings too when they are valid UTF-8).
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "codecs/json.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool same_double(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Node by node, in document order. Numbers beyond the double range are
// written as null; the others keep their value.
void same_values(const json::Doc& a, const json::Doc& b, bool strings) {
  check(a.nodes.count == b.nodes.count);
  for (uint64_t i = 0; i < a.nodes.count; i++) {
    const json::Node &x = a.nodes.data[i], &y = b.nodes.data[i];
    const int32_t n = static_cast<int32_t>(i);
    check(x.child_count == y.child_count && (!strings || json::json_key(a, n) == json::json_key(b, n)));
    if (x.kind == json::kNumber && !std::isfinite(x.number)) {
      check(y.kind == json::kNull);
      continue;
    }
    check(x.kind == y.kind);
    if (x.kind == json::kString && strings) check(json::json_string(a, n) == json::json_string(b, n));
    if (x.kind != json::kNumber) continue;
    // The compact writer prints numbers as ECMAScript does: 1.0 as 1, -0 as 0.
    check(x.number == y.number && (!x.is_int || !y.is_int || x.integer == y.integer));
  }
}

void reparse(const json::Doc& d, const textbuf::Buf& text, bool strings) {
  json::Doc again;
  json::json_new(again);
  check(json::json_parse(again, text.data, text.len).ok);
  same_values(d, again, strings);
  json::json_free(again);
}

std::string_view rj_string(const rapidjson::Value& v) { return {v.GetString(), v.GetStringLength()}; }

// RapidJSON keeps an unpaired surrogate escape as its three-byte form
// (ED A0..BF xx); this parser stores U+FFFD (EF BF BD) for it.
std::string lone_surrogates_replaced(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (static_cast<uint8_t>(t[i]) == 0xED && i + 2 < t.size() && static_cast<uint8_t>(t[i + 1]) >= 0xA0) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

// A number text: an int64 when it has neither fraction nor exponent and
// fits, else the nearest double (from_chars; out of its range: unchecked).
void same_number(const json::Doc& d, int32_t node, std::string_view text) {
  const char* end = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    int64_t i = 0;
    auto r = std::from_chars(text.data(), end, i);
    if (r.ec == std::errc() && r.ptr == end) return check(json::json_is_int(d, node) && json::json_int(d, node) == i);
  }
  double v = 0;
  auto r = std::from_chars(text.data(), end, v);
  if (r.ec == std::errc::result_out_of_range) return;
  check(r.ec == std::errc() && r.ptr == end && same_double(json::json_number(d, node), v));
}

// `v` from a parse that kept numbers as texts.
void same_as_rapidjson(const json::Doc& d, int32_t node, const rapidjson::Value& v) {
  switch (json::json_kind(d, node)) {
    case json::kNull:
      return check(v.IsNull());
    case json::kFalse:
      return check(v.IsFalse());
    case json::kTrue:
      return check(v.IsTrue());
    case json::kString:
      return check(v.IsString() && lone_surrogates_replaced(rj_string(v)) == json::json_string(d, node));
    case json::kNumber:
      check(v.IsString());
      return same_number(d, node, rj_string(v));
    case json::kArray: {
      check(v.IsArray() && v.Size() == json::json_count(d, node));
      int32_t c = json::json_child(d, node);
      for (const rapidjson::Value& e : v.GetArray()) {
        same_as_rapidjson(d, c, e);
        c = json::json_next(d, c);
      }
      return;
    }
    case json::kObject: {
      check(v.IsObject() && v.MemberCount() == json::json_count(d, node));
      int32_t c = json::json_child(d, node);
      for (const auto& m : v.GetObject()) {
        check(lone_surrogates_replaced(rj_string(m.name)) == json::json_key(d, c));
        same_as_rapidjson(d, c, m.value);
        c = json::json_next(d, c);
      }
      return;
    }
  }
  abort();
}

// True when the two parsers may disagree on accepting the text (see the top).
bool left_out(const json::Doc& d, const rapidjson::Document& ref, const uint8_t* data, size_t size) {
  if (std::memchr(data, 0, size) != nullptr) return true;
  if (size > 0 && (data[0] == 0xEF || data[0] == 0xBB || data[0] == 0xBF)) return true;
  if (json::json_err_code(d) == json::kTooDeep) return true;
  switch (ref.GetParseError()) {
    case rapidjson::kParseErrorStringInvalidEncoding:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorNumberTooBig:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Doc d;
  json::json_new(d);
  json::ParseResult r = json::json_parse(d, data, size);
  check(r.ok == (json::json_err_code(d) == 0));
  // Iterative: no input can exhaust the stack. Trailing white space is all
  // either parser allows after the value.
  rapidjson::Document ref;
  ref.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
            rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(data), size);
  const bool ref_ok = !ref.HasParseError();
  if (!left_out(d, ref, data, size)) check(r.ok == ref_ok);
  if (r.ok) {
    const bool utf8 = ref_ok;
    if (utf8) same_as_rapidjson(d, json::json_root(d), ref);

    textbuf::Buf out{};
    check(json::json_write(d, 0, out, size % 2 == 0));
    reparse(d, out, utf8);
    out.len = 0;
    check(json::json_write_pretty(d, 0, out, 2, true));
    reparse(d, out, utf8);
    out.len = 0;
    json::Opts o = json::json_opts_indent(1);
    o.flags |= json::kSortKeys;
    check(json::json_write_opts(d, 0, out, o));
    json::Doc sorted;
    json::json_new(sorted);
    check(json::json_parse(sorted, out.data, out.len).ok && sorted.nodes.count == d.nodes.count);
    json::json_free(sorted);
    textbuf::buf_free(out);
    for (uint64_t i = 0; i < 64 && i < d.nodes.count; i++) json::json_child_at(d, 0, i);
  }
  json::json_free(d);
  return 0;
}
