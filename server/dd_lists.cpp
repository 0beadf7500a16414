#include "server/dd_lists.h"

#include "codecs/md5.h"
#include "server/dd_log.h"
#include "server/dd_state.h"
#include "server/dd_text.h"
#include "server/file_io.h"
#include "server/sv_ops.h"

namespace dd_lists {

namespace {

constexpr std::string_view kOpsFile = "ops.json";
constexpr std::string_view kWhitelistFile = "whitelist.json";
constexpr size_t kNameMax = 16;

constexpr std::string_view kOpen = "[";
constexpr std::string_view kClose = "\n]\n";
constexpr std::string_view kUuidHead = "\n  {\n    \"uuid\": \"";
constexpr std::string_view kNameHead = "\",\n    \"name\": \"";
constexpr std::string_view kLevelHead = "\",\n    \"level\": ";
constexpr std::string_view kOpTail = ",\n    \"bypassesPlayerLimit\": false\n  }";
constexpr std::string_view kWhitelistTail =
    "\",\n    \"created\": \"\",\n    \"source\": \"Server\",\n    \"expires\": \"forever\",\n    \"reason\": \"\"\n  }";

// "," and ":" split the list texts; '"' and '\\' would break the JSON
// strings, and "}" ends an object early for the file scanner.
bool forbidden_in_name(uint8_t c) {
  return c < 0x21 || c > 0x7E || c == ',' || c == ':' || c == '"' || c == '\\' || c == '{' || c == '}';
}

// Names are written as JSON strings; the writer escapes '"' and '\' even
// though valid names never hold them, so the file always parses.
void push_json_name(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

std::string_view name_part(std::string_view entry) {
  size_t colon = entry.find(':');
  return colon == std::string_view::npos ? entry : entry.substr(0, colon);
}

bool list_contains(std::string_view list, std::string_view name) {
  for (size_t start = 0; start <= list.size();) {
    size_t end = sv_ops::entry_end(list, start);
    std::string_view part = name_part(list.substr(start, end - start));
    if (!part.empty() && dd_text::eq_ci(part, name)) return true;
    start = end + 1;
  }
  return false;
}

// Rebuilds the list without the name; true when something was removed.
bool remove_from(textbuf::Buf& list, std::string_view name) {
  textbuf::Buf rest;
  if (!without(textbuf::buf_view(list), name, true, rest)) {
    textbuf::buf_free(rest);
    return false;
  }
  replace_buf(list, rest);
  return true;
}

bool save_named(std::string_view file, std::string_view list, bool with_levels) {
  dd_state::Dedi* d = dd_state::dedi_get();
  if (d == nullptr) return false;
  if (save_list(dd_state::dedi_path(*d, file), list, with_levels)) return true;
  dd_log::emit(dd_log::kWarn, "Could not write " + std::string(file) + ": the file keeps its previous content");
  return false;
}

}  // namespace

bool name_valid(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  for (char c : name) {
    if (forbidden_in_name(uint8_t(c))) return false;
  }
  return true;
}

Object each_object(std::string_view text, size_t from) {
  size_t open = from < text.size() ? text.find('{', from) : std::string_view::npos;
  if (open == std::string_view::npos) return {false, {}, text.size() + 1};
  size_t close = text.find('}', open + 1);
  if (close == std::string_view::npos) return {true, text.substr(open), text.size() + 1};
  return {true, text.substr(open, close - open), close + 1};
}

Member json_string(std::string_view object, std::string_view key) {
  std::string needle = "\"" + std::string(key) + "\"";
  size_t at = object.find(needle);
  if (at == std::string_view::npos) return {false, {}};
  size_t i = object.find(':', at + needle.size());
  i = i == std::string_view::npos ? object.size() : i + 1;
  while (i < object.size() && (object[i] == ' ' || object[i] == '\n' || object[i] == '\r')) ++i;
  if (i >= object.size()) return {false, {}};
  if (object[i] == '"') {
    size_t end = object.find('"', i + 1);
    if (end == std::string_view::npos) end = object.size();
    return {true, object.substr(i + 1, end - i - 1)};
  }
  size_t end = object.find_first_of(",}\n", i);
  if (end == std::string_view::npos) end = object.size();
  return {true, dd_text::trim(object.substr(i, end - i))};
}

bool push_entry(textbuf::Buf& list, std::string_view name, int64_t level, bool with_level) {
  std::string entry;
  if (list.len > 0) entry += ',';
  entry += name;
  if (with_level) entry += ":" + std::to_string(level);
  return textbuf::buf_append_text(list, entry);
}

bool list_from_text(std::string_view text, std::string_view source, textbuf::Buf& out, bool with_levels,
                    int64_t default_level) {
  out.len = 0;
  for (size_t pos = 0; pos <= text.size();) {
    Object obj = each_object(text, pos);
    if (!obj.found) break;
    pos = obj.next;
    Member name = json_string(obj.text, "name");
    if (!name.found || name.value.empty()) continue;
    if (!name_valid(name.value)) {
      dd_log::emit(dd_log::kWarn, "Ignoring an invalid player name in " + std::string(source) + ": \"" +
                                      std::string(name.value) + "\"");
      continue;
    }
    int64_t level = default_level;
    if (with_levels) {
      Member lv = json_string(obj.text, "level");
      if (lv.found) level = dd_text::parse_int(lv.value, default_level);
    }
    if (!push_entry(out, name.value, level, with_levels)) return false;
  }
  return true;
}

LoadStatus list_from_file(const std::string& path, textbuf::Buf& out, bool with_levels, int64_t default_level) {
  out.len = 0;
  std::string text;
  switch (file_io::read_all(path, text)) {
    case file_io::ReadStatus::missing: return LoadStatus::missing;
    case file_io::ReadStatus::failed: return LoadStatus::failed;
    case file_io::ReadStatus::ok: break;
  }
  return list_from_text(text, path, out, with_levels, default_level) ? LoadStatus::ok : LoadStatus::failed;
}

bool lists_load() {
  dd_state::Dedi* d = dd_state::dedi_get();
  if (d == nullptr) return false;
  struct Job {
    std::string_view file;
    textbuf::Buf* target;
    bool with_levels;
  };
  const Job jobs[] = {{kOpsFile, &d->ops, true}, {kWhitelistFile, &d->whitelist, false}};
  textbuf::Buf loaded[2];
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    if (list_from_file(dd_state::dedi_path(*d, jobs[i].file), loaded[i], jobs[i].with_levels, d->op_level) ==
        LoadStatus::failed) {
      dd_log::emit(dd_log::kError, std::string(jobs[i].file) + " exists but cannot be read: refusing to go on so "
                                   "that it is not replaced (check its permissions)");
      ok = false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (ok) {
      replace_buf(*jobs[i].target, loaded[i]);
    } else {
      textbuf::buf_free(loaded[i]);
    }
  }
  return ok;
}

void push_hex(std::string& out, uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 15];
}

void push_text(std::string& out, std::string_view text) { out.append(text); }

void push_uuid(std::string& out, std::string_view name) {
  uint64_t hi = 0, lo = 0;
  md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), hi, lo);
  push_hex(out, hi >> 32, 8);
  out += '-';
  push_hex(out, hi >> 16, 4);
  out += '-';
  push_hex(out, hi, 4);
  out += '-';
  push_hex(out, lo >> 48, 4);
  out += '-';
  push_hex(out, lo, 12);
}

std::string file_text(std::string_view list, bool with_levels) {
  std::string out(kOpen);
  bool first = true;
  for (size_t start = 0; start < list.size();) {
    size_t end = sv_ops::entry_end(list, start);
    std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::string_view name = with_levels ? name_part(entry) : entry;
    if (!first) out += ',';
    first = false;
    push_text(out, kUuidHead);
    push_uuid(out, name);
    push_text(out, kNameHead);
    push_json_name(out, name);
    if (with_levels) {
      std::string_view level = name.size() < entry.size() ? entry.substr(name.size() + 1) : std::string_view{};
      push_text(out, kLevelHead);
      // Always a JSON number: the level the server grants for this entry.
      out += std::to_string(sv_ops::level_of(level, 0, level.size()));
      push_text(out, kOpTail);
    } else {
      push_text(out, kWhitelistTail);
    }
  }
  push_text(out, kClose);
  return out;
}

bool save_list(const std::string& path, std::string_view list, bool with_levels) {
  return file_io::write_atomic(path, file_text(list, with_levels));
}

bool lists_save_ops() {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && save_named(kOpsFile, textbuf::buf_view(d->ops), true);
}

bool lists_save_whitelist() {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && save_named(kWhitelistFile, textbuf::buf_view(d->whitelist), false);
}

bool without(std::string_view list, std::string_view name, bool case_insensitive, textbuf::Buf& out) {
  bool removed = false;
  bool first = out.len == 0;
  for (size_t start = 0; start < list.size();) {
    size_t end = sv_ops::entry_end(list, start);
    std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    std::string_view part = name_part(entry);
    bool match = case_insensitive ? dd_text::eq_ci(part, name) : dd_text::eq(part, name);
    if (match) {
      removed = true;
      continue;
    }
    if (!first) textbuf::buf_push(out, ',');
    first = false;
    textbuf::buf_append_text(out, entry);
  }
  return removed;
}

void replace_buf(textbuf::Buf& target, textbuf::Buf& source) {
  textbuf::buf_free(target);
  target = source;
  source = textbuf::Buf{};
}

bool ops_contains(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && list_contains(textbuf::buf_view(d->ops), name);
}

bool ops_set(std::string_view name, int64_t level) {
  dd_state::Dedi* d = dd_state::dedi_get();
  if (d == nullptr || !name_valid(name)) return false;
  textbuf::Buf next;
  without(textbuf::buf_view(d->ops), name, true, next);
  if (!push_entry(next, name, level, true)) {
    textbuf::buf_free(next);
    return false;
  }
  replace_buf(d->ops, next);
  return true;
}

bool ops_remove(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && remove_from(d->ops, name);
}

bool whitelist_has(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && list_contains(textbuf::buf_view(d->whitelist), name);
}

bool whitelist_add(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  if (d == nullptr || !name_valid(name) || whitelist_has(name)) return false;
  return push_entry(d->whitelist, name, 0, false);
}

bool whitelist_remove(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && remove_from(d->whitelist, name);
}

}  // namespace dd_lists
