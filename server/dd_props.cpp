/*
 * Looks up and edits "key=value" lines directly in one text buffer, so comments and line order
 * survive a load, an edit and a save. Lookups go through find, which returns byte offsets; the
 * getters slice the text at them and props_set splices around them. Views handed out point into
 * that buffer and hold only until the text next changes.
 */
#include "server/dd_props.h"

#include <utility>

#include "server/dd_text.h"
#include "server/file_io.h"

namespace dd_props {

namespace {

// Only the first byte counts: " #a=1" with a leading space is an ordinary line whose key is " #a".
bool ignored_line(std::string_view line) { return line.empty() || line[0] == '#' || line[0] == '!'; }

bool append_line(Props& p, std::string_view key, std::string_view value) {
  textbuf::Buf& b = p.text;
  bool need_lf = b.len > 0 && b.data[b.len - 1] != '\n';
  size_t need = b.len + (need_lf ? 1 : 0) + key.size() + 1 + value.size() + 1;
  // All the room is reserved before the first byte is added, so a failure leaves the text as it
  // was. Adding b=2 to "a=1" needs 3 + 1 + 1 + 1 + 1 + 1 = 8 bytes: "a=1\nb=2\n".
  if (!textbuf::buf_reserve(b, need)) return false;
  if (need_lf) textbuf::buf_push(b, '\n');
  textbuf::buf_append_text(b, key);
  textbuf::buf_push(b, '=');
  textbuf::buf_append_text(b, value);
  textbuf::buf_push(b, '\n');
  return true;
}

}  // namespace

Props props_new() { return Props{}; }

void props_free(Props& p) { textbuf::buf_free(p.text); }

std::string_view props_text(const Props& p) { return textbuf::buf_view(p.text); }

bool props_set_text(Props& p, std::string_view text) {
  textbuf::Buf fresh;
  // The copy is complete before the old buffer is freed, so running out of memory cannot lose the
  // text.
  if (!textbuf::buf_append_text(fresh, text)) return false;
  textbuf::buf_free(p.text);
  p.text = std::move(fresh);
  return true;
}

LoadStatus props_load(Props& p, const std::string& path) {
  std::string content;
  switch (file_io::read_all(path, content)) {
    case file_io::ReadStatus::missing: return LoadStatus::missing;
    case file_io::ReadStatus::failed: return LoadStatus::failed;
    case file_io::ReadStatus::ok: break;
  }
  return props_set_text(p, content) ? LoadStatus::ok : LoadStatus::failed;
}

bool props_save(const Props& p, const std::string& path, std::vector<std::string>* warnings) {
  return file_io::write_atomic(path, props_text(p), warnings);
}

size_t line_end(std::string_view t, size_t from) {
  size_t at = t.find('\n', from);
  return at == std::string_view::npos ? t.size() : at;
}

Found find(const Props& p, std::string_view key) {
  std::string_view t = props_text(p);
  for (size_t start = 0; start < t.size();) {
    size_t end = line_end(t, start);
    std::string_view line = t.substr(start, end - start);
    size_t eq = line.find('=');
    if (!ignored_line(line) && eq != std::string_view::npos && line.substr(0, eq) == key) {
      size_t vs = start + eq + 1;
      size_t ve = end;
      // In "a=1\r\nb=2" the value of a starts at 2 and its line ends at 4; dropping the carriage
      // return gives the range 2 to 3, which is "1".
      if (ve > vs && t[ve - 1] == '\r') --ve;
      return {true, vs, ve};
    }
    start = end + 1;
  }
  return {false, 0, 0};
}

bool props_has(const Props& p, std::string_view key) { return find(p, key).found; }

std::string_view props_get(const Props& p, std::string_view key, std::string_view dflt) {
  Found f = find(p, key);
  if (!f.found) return dflt;
  return props_text(p).substr(f.value_start, f.value_end - f.value_start);
}

int64_t props_int(const Props& p, std::string_view key, int64_t dflt) {
  return dd_text::parse_int(props_get(p, key, {}), dflt);
}

bool props_bool(const Props& p, std::string_view key, bool dflt) {
  // A missing key reads as an empty value, which matches neither word and so ends at dflt, just
  // like "yes".
  std::string_view v = props_get(p, key, {});
  if (dd_text::eq_ci(v, "true")) return true;
  if (dd_text::eq_ci(v, "false")) return false;
  return dflt;
}

bool props_set(Props& p, std::string_view key, std::string_view value) {
  Found f = find(p, key);
  if (!f.found) return append_line(p, key, value);
  std::string_view t = props_text(p);
  // The result is built apart because t still views the buffer being replaced. The value goes in
  // unescaped, so it must hold no line feed, which would split the line.
  std::string next;
  next.reserve(t.size() + value.size());
  next.append(t.substr(0, f.value_start));
  next.append(value);
  next.append(t.substr(f.value_end));
  return props_set_text(p, next);
}

bool props_merge(Props& p, std::string_view defaults) {
  bool added = false;
  for (size_t start = 0; start < defaults.size();) {
    size_t end = line_end(defaults, start);
    std::string_view line = defaults.substr(start, end - start);
    // Advanced before the tests below, since their continue would otherwise repeat the same line
    // forever.
    start = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    if (props_has(p, key)) continue;
    // A line that finds no memory is passed over, so false means that nothing was missing or that
    // nothing could be added.
    if (append_line(p, key, line.substr(eq + 1))) added = true;
  }
  return added;
}

}  // namespace dd_props
