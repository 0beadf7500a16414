// dd_props: the server.properties text and its line rules.
//
// A Props holds the whole properties text exactly as read or built; nothing
// is parsed ahead of time and every lookup scans the text again. Lines are
// separated by a line feed. An empty line, a line whose very first byte is
// "#" or "!", and a line without "=" are ignored. The key is every byte
// before the first "=" (not trimmed, not folded); the value every byte after
// it to the end of the line, minus one trailing carriage return. When a key
// occurs on several lines the first one wins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/textbuf.h"

namespace dd_props {

struct Props {
  textbuf::Buf text;
};

// How loading a file went; `failed` means it exists but cannot be read.
enum class LoadStatus { ok, missing, failed };

Props props_new();
// Releases the text and leaves it empty.
void props_free(Props& p);
std::string_view props_text(const Props& p);
// Replaces the whole text. False when memory ran out (text unchanged).
bool props_set_text(Props& p, std::string_view text);

// Reads the file whole; on success the text becomes its bytes. Otherwise
// the text is unchanged.
LoadStatus props_load(Props& p, const std::string& path);
// Writes the whole text to the file through a temporary file and a rename
// (file_io::write_atomic: a new file is 0644, a replaced one keeps its mode
// and attributes, the lines of those it could not keep appended to
// *warnings when given). False when any step failed; the old file is then
// untouched.
bool props_save(const Props& p, const std::string& path, std::vector<std::string>* warnings = nullptr);

// Index of the next line feed at or after from, or the length.
size_t line_end(std::string_view t, size_t from);

struct Found {
  bool found;
  size_t value_start;
  size_t value_end;
};
Found find(const Props& p, std::string_view key);
bool props_has(const Props& p, std::string_view key);
// The value unchanged (untrimmed), or the default when the key is absent.
std::string_view props_get(const Props& p, std::string_view key, std::string_view dflt);
int64_t props_int(const Props& p, std::string_view key, int64_t dflt);
// "true" or "false", ASCII case-insensitive and untrimmed; else the default.
bool props_bool(const Props& p, std::string_view key, bool dflt);
// Replaces an existing key's value bytes in place (a carriage return ending
// that line stays), or appends "key=value\n", preceded by a line feed when
// the text does not end with one. False when memory ran out.
bool props_set(Props& p, std::string_view key, std::string_view value);
// Appends every "key=value" line of the defaults whose key the text lacks, in
// the defaults' order; existing bytes stay as they are. True when at least
// one line was added.
bool props_merge(Props& p, std::string_view defaults);

}  // namespace dd_props
