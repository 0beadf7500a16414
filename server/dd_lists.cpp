/*
 * Converts the two player lists between JSON files and the comma-separated text the server works
 * on. Loading parses a file, checks each entry and appends it with push_entry to a scratch buffer
 * that replaces the live list only when both files were good. Edits rebuild the text through
 * without and swap it in with replace_buf, or append to it. Saving walks the text with
 * sv_ops::next_entry and writes a fresh file, so of each object only the name and the level
 * survive a load and a save; UUIDs are computed again from the names. All of it works on the
 * record that dedi_get returns, and does nothing when there is none.
 */
#include "server/dd_lists.h"

#include <utility>
#include <vector>

#include "codecs/json.h"
#include "codecs/md5.h"
#include "server/dd_log.h"
#include "server/dd_state.h"
#include "server/dd_text.h"
#include "server/file_io.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"

namespace dd_lists {

namespace {

constexpr std::string_view kOpsFile = "ops.json";
constexpr std::string_view kWhitelistFile = "whitelist.json";

constexpr std::string_view kOpen = "[";
constexpr std::string_view kClose = "\n]\n";
// Each head after this one starts by closing the string its predecessor left open, so the pieces
// only give valid JSON in the order file_text appends them.
constexpr std::string_view kUuidHead = "\n  {\n    \"uuid\": \"";
constexpr std::string_view kNameHead = "\",\n    \"name\": \"";
constexpr std::string_view kLevelHead = "\",\n    \"level\": ";
constexpr std::string_view kOpTail = ",\n    \"bypassesPlayerLimit\": false\n  }";
constexpr std::string_view kWhitelistTail =
    "\",\n    \"created\": \"\",\n    \"source\": \"Server\",\n    \"expires\": \"forever\",\n    \"reason\": \"\"\n  }";

// Names are written as JSON strings, '"' and '\' escaped.
void push_json_name(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

bool list_contains(std::string_view list, std::string_view name) {
  sv_ops::Entry e;
  for (size_t pos = 0; sv_ops::next_entry(list, pos, e);) {
    if (dd_text::eq_ci(e.name, name)) return true;
  }
  return false;
}

// Rebuilds the list without the name; true when something was removed.
bool remove_from(textbuf::Buf& list, std::string_view name) {
  // The remaining entries go to a second buffer because the view being read points into the list
  // itself. When nothing matched, the list keeps its own storage and the copy is freed.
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
  std::vector<std::string> warnings;
  const bool saved = save_list(dd_state::dedi_path(*d, file), list, with_levels, &warnings);
  // Logged before the result is looked at, so warnings gathered by a write that then failed are
  // shown too.
  for (const std::string& line : warnings) dd_log::emit(dd_log::kWarn, line);
  if (saved) return true;
  dd_log::emit(dd_log::kWarn, "Could not write " + std::string(file) + ": the file keeps its previous content");
  return false;
}

// Where the value starting at pos ends, in a text the parser accepted.
size_t skip_value(std::string_view t, size_t pos) {
  // Counts open brackets and braces without checking that they match, which is enough because the
  // parser has already accepted the text.
  int depth = 0;
  size_t i = pos;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      // A string is passed over whole, so brackets and commas inside it do not count; a backslash
      // also skips the character after it, so an escaped quote does not end the string.
      for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // At depth 0 this bracket closes the array around the value: in "[12]" the value starting at
      // 1 ends at 3.
      if (depth == 0) return i;
      --depth;
    } else {
      if (depth == 0 && (c == ',' || dd_text::is_space(uint8_t(c)))) return i;
      continue;  // inside a number or a literal, or between members
    }
    // Reached only after a string or a bracket; back at depth 0 it was the value's last character,
    // so the end is one past it.
    if (depth == 0) return i + 1;
  }
  return i;
}

size_t skip_blanks(std::string_view t, size_t pos) {
  while (pos < t.size() && dd_text::is_space(uint8_t(t[pos]))) ++pos;
  return pos;
}

// Line and column (from 1, in bytes) of the root value (element < 0) or of
// an element of the root array, in a text the parser accepted.
ReadError located(std::string_view t, int64_t element, std::string what) {
  size_t pos = skip_blanks(t, 0);
  if (element >= 0) {
    pos = skip_blanks(t, pos + 1);
    // Each round steps over one value, the blanks after it, the comma and the blanks after that.
    // For element 1 of "[{}, 5]" pos goes from 1 to the comma at 3 and then to 5, which is
    // reported as column 6.
    for (int64_t n = 0; n < element; ++n) pos = skip_blanks(t, skip_blanks(t, skip_value(t, pos)) + 1);
  }
  ReadError e{1, 1, std::move(what)};
  for (size_t i = 0; i < pos && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++e.line;
      e.col = 1;
    } else {
      ++e.col;
    }
  }
  return e;
}

// The level of an operator entry; empty when it is one.
std::string level_problem(const json::Doc& doc, int32_t entry, int64_t& level) {
  int32_t node = json::json_get_c(doc, entry, "level");
  // A negative node means that the object has no such member.
  if (node < 0) return "the entry has no level";
  if (json::json_kind(doc, node) != json::kNumber || !json::json_is_int(doc, node)) {
    return "the level is not a whole number";
  }
  level = json::json_int(doc, node);
  // The range is checked on the full 64-bit value, before anything is stored in the list.
  if (level < 0 || level > kLevelMax) return "the level " + std::to_string(level) + " is outside 0 to 4";
  return {};
}

// The reasons an entry is refused; empty when it was appended to out.
std::string read_entry(const json::Doc& doc, int32_t entry, bool with_levels, textbuf::Buf& out) {
  if (json::json_kind(doc, entry) != json::kObject) return "the entry is not an object";
  int32_t name_node = json::json_get_c(doc, entry, "name");
  if (name_node < 0 || json::json_kind(doc, name_node) != json::kString) return "the entry has no name";
  std::string_view name = json::json_string(doc, name_node);
  // The "*" entry is let through only for operators; in a whitelist it has to pass name_valid like
  // any other name.
  if (!sv_state::name_valid(name) && !(with_levels && name == "*")) {
    std::string shown;
    // The refused name goes into a log line, so it is cut to 32 bytes and everything outside
    // printable ASCII becomes '?'; a line feed in it cannot split the message.
    for (char c : name.substr(0, 32)) shown += uint8_t(c) < 0x20 || uint8_t(c) > 0x7E ? '?' : c;
    return "\"" + shown + "\" is not a valid player name";
  }
  int64_t level = 0;
  if (with_levels) {
    std::string problem = level_problem(doc, entry, level);
    if (!problem.empty()) return problem;
  }
  if (!push_entry(out, name, level, with_levels)) return "out of memory";
  return {};
}

}  // namespace

bool push_entry(textbuf::Buf& list, std::string_view name, int64_t level, bool with_level) {
  // The entry is put together first and appended in one call, so comma, name and level are not
  // added piecemeal. Adding "bob" with level 4 to "ann:2" gives "ann:2,bob:4".
  std::string entry;
  if (list.len > 0) entry += ',';
  entry += name;
  if (with_level) {
    entry += ':';
    entry += std::to_string(level);
  }
  return textbuf::buf_append_text(list, entry);
}

ReadError list_from_text(std::string_view text, bool with_levels, textbuf::Buf& out) {
  out.len = 0;
  json::Doc doc;
  json::json_new(doc);
  ReadError err;
  // The parser supplies the position of a syntax error; for the errors below, found in well-formed
  // JSON, located works it out from the text.
  if (!json::json_parse_span(doc, text).ok) {
    err = {json::json_err_line(doc), json::json_err_col(doc),
           "not valid JSON (" + std::string(json::err_text(json::json_err_code(doc))) + ")"};
  } else if (json::json_kind(doc, json::json_root(doc)) != json::kArray) {
    err = located(text, -1, "not a JSON array of entries");
  } else {
    int64_t index = 0;
    for (int32_t e = json::json_child(doc, json::json_root(doc)); e >= 0; e = json::json_next(doc, e), ++index) {
      std::string problem = read_entry(doc, e, with_levels, out);
      if (!problem.empty()) {
        // The index counts from 0 for located, but the message counts entries from 1.
        err = located(text, index, "entry " + std::to_string(index + 1) + ": " + problem);
        break;
      }
    }
  }
  json::json_free(doc);
  // Entries before the refused one were already appended, so they are dropped here.
  if (!err.what.empty()) out.len = 0;
  return err;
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
  // Both files are read into these buffers first, so a bad whitelist.json also leaves the
  // operators in memory as they were.
  textbuf::Buf loaded[2];
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    std::string text;
    file_io::ReadStatus read = file_io::read_all(dd_state::dedi_path(*d, jobs[i].file), text);
    // The buffer stays empty and is still swapped in below, so a missing file clears the list held
    // in memory.
    if (read == file_io::ReadStatus::missing) continue;
    std::string file(jobs[i].file);
    if (read == file_io::ReadStatus::failed) {
      dd_log::emit(dd_log::kError, file + " exists but cannot be read: refusing to go on so that it is not "
                                          "replaced (check its permissions)");
      ok = false;
      continue;
    }
    ReadError e = list_from_text(text, jobs[i].with_levels, loaded[i]);
    if (!e.what.empty()) {
      dd_log::emit(dd_log::kError, file + ": line " + std::to_string(e.line) + ", column " + std::to_string(e.col) +
                                       ": " + e.what + ": refusing to go on so that the file is not replaced");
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
  // Goes from the highest wanted digit down and ignores higher bits: 0x1a2b with 2 digits gives
  // "2b". push_uuid relies on this when it passes shifted halves without masking them.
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
  // With no entries the result is "[", a line feed, "]" and a line feed, which list_from_text
  // reads back as an empty list.
  std::string out(kOpen);
  bool first = true;
  sv_ops::Entry e;
  for (size_t pos = 0; sv_ops::next_entry(list, pos, e);) {
    // A whitelist entry is a bare name, so its whole text is used; an operator entry is split into
    // name and level.
    std::string_view name = with_levels ? e.name : e.text;
    if (!first) out += ',';
    first = false;
    push_text(out, kUuidHead);
    push_uuid(out, name);
    push_text(out, kNameHead);
    push_json_name(out, name);
    if (with_levels) {
      push_text(out, kLevelHead);
      // Always a JSON number: the level the server grants for this entry.
      out += std::to_string(sv_ops::level_of(e.level));
      push_text(out, kOpTail);
    } else {
      push_text(out, kWhitelistTail);
    }
  }
  push_text(out, kClose);
  return out;
}

bool save_list(const std::string& path, std::string_view list, bool with_levels, std::vector<std::string>* warnings) {
  return file_io::write_atomic(path, file_text(list, with_levels), warnings);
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
  // Text already in out counts as earlier entries, so the first one kept then gets a comma as
  // well.
  bool first = out.len == 0;
  sv_ops::Entry e;
  for (size_t pos = 0; sv_ops::next_entry(list, pos, e);) {
    // The scan goes on after a match, so duplicates go too: "ann:4,bob:2,ANN:1" without "ann",
    // ignoring case, leaves "bob:2".
    if (case_insensitive ? dd_text::eq_ci(e.name, name) : dd_text::eq(e.name, name)) {
      removed = true;
      continue;
    }
    if (!first) textbuf::buf_push(out, ',');
    first = false;
    // The whole entry is copied, so a kept operator retains its level as written.
    textbuf::buf_append_text(out, e.text);
  }
  return removed;
}

void replace_buf(textbuf::Buf& target, textbuf::Buf& source) {
  // The old storage is released first, so views taken of the target earlier are stale after this
  // call, and the two buffers must not be the same one.
  textbuf::buf_free(target);
  target = std::move(source);
}

bool ops_contains(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && list_contains(textbuf::buf_view(d->ops), name);
}

bool ops_set(std::string_view name, int64_t level) {
  dd_state::Dedi* d = dd_state::dedi_get();
  if (d == nullptr || !sv_state::name_valid(name)) return false;
  textbuf::Buf next;
  without(textbuf::buf_view(d->ops), name, true, next);
  // The new text is complete before the live list is touched; if this append fails, the old list
  // stays, including the name's previous entry.
  if (!push_entry(next, name, level, true)) {
    textbuf::buf_free(next);
    return false;
  }
  replace_buf(d->ops, next);
  return true;
}

bool ops_remove(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  // The name is not checked with name_valid here, so a "*" entry read from the file can be
  // removed.
  return d != nullptr && remove_from(d->ops, name);
}

bool whitelist_has(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && list_contains(textbuf::buf_view(d->whitelist), name);
}

bool whitelist_add(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  // A name already listed in another letter case counts as present, so the existing spelling stays
  // and no duplicate arises.
  if (d == nullptr || !sv_state::name_valid(name) || whitelist_has(name)) return false;
  // The 0 is only a placeholder, since no level is written for the whitelist.
  return push_entry(d->whitelist, name, 0, false);
}

bool whitelist_remove(std::string_view name) {
  dd_state::Dedi* d = dd_state::dedi_get();
  return d != nullptr && remove_from(d->whitelist, name);
}

}  // namespace dd_lists
