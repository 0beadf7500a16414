// dd_lists: the operator list and the whitelist of the shell.
//
// In memory each list is one comma-separated text in the process-wide shell
// record: operators as name:level entries, the whitelist as names, both in
// file order with new entries appended. On disk they are ops.json and
// whitelist.json in the base directory, JSON arrays in a fixed two-space
// layout with each name's offline UUID. The files are read by a small
// scanner of their own that always terminates (also on a truncated file)
// and written atomically (temporary file, fsync, rename).
//
// Names are matched ASCII case-insensitively by every edit and lookup here.
// A name that would break the list texts or the files (see name_valid) is
// never stored: edits refuse it and the reader skips it with a WARN line.
// The edits change memory only; callers write the file (lists_save_*) and
// refresh the configuration's views (dd_cfg::sync_lists).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/textbuf.h"

namespace dd_lists {

// Shown when an edit is refused because of the name.
constexpr std::string_view kInvalidNameMessage =
    "Invalid player name: a name has 1 to 16 printable ASCII characters, without blanks and without any of "
    ", : \" \\ { }";

// 1 to 16 bytes from 0x21 to 0x7E, none of them ",", ":", '"', "\", "{" or
// "}".
bool name_valid(std::string_view name);

enum class LoadStatus { ok, missing, failed };

// Reads both list files of the base directory (ops.json with levels, the
// shell record's op level for entries without one; whitelist.json names
// only). A missing file gives an empty list. False, with an ERROR line and
// both lists unchanged, when a file exists but cannot be read.
bool lists_load();

// Fills out (emptied first) from the file. A file that is not JSON gives
// whatever objects the scanner finds, usually none.
LoadStatus list_from_file(const std::string& path, textbuf::Buf& out, bool with_levels, int64_t default_level);
// The same over a file's text; `source` names it in WARN lines. False only
// when memory ran out.
bool list_from_text(std::string_view text, std::string_view source, textbuf::Buf& out, bool with_levels,
                    int64_t default_level);

struct Object {
  bool found;
  std::string_view text;  // from its "{" up to (not including) the next "}"
  size_t next;            // just past that "}"; past the end when none
};
// The next object at or after from.
Object each_object(std::string_view text, size_t from);

struct Member {
  bool found;
  std::string_view value;
};
// The value of "key" in an object: a quoted value up to the next double
// quote, otherwise up to the next ",", "}" or line feed, trimmed.
Member json_string(std::string_view object, std::string_view key);

// Appends "," when the list is not empty, the name, and with_level ":" and
// the level in decimal. False when memory ran out.
bool push_entry(textbuf::Buf& list, std::string_view name, int64_t level, bool with_level);

// Write the lists to their files; false (with a WARN line) when the write
// failed, the old file then being untouched.
bool lists_save_ops();
bool lists_save_whitelist();
// Builds the file text of a list (see file_text) and writes it atomically.
bool save_list(const std::string& path, std::string_view list, bool with_levels);
// The whole file text of a list.
std::string file_text(std::string_view list, bool with_levels);

// Appends the name's offline UUID as 36 characters (8-4-4-4-12, lowercase);
// all zero digits for a name the UUID function refuses.
void push_uuid(std::string& out, std::string_view name);
// Appends exactly `digits` lowercase hex digits of the value.
void push_hex(std::string& out, uint64_t value, int digits);
void push_text(std::string& out, std::string_view text);

// Appends to out every entry whose name part (before its first ":") differs
// from the name, joined by ","; true when at least one entry was left out.
bool without(std::string_view list, std::string_view name, bool case_insensitive, textbuf::Buf& out);
// The target takes the source's text; the source is left empty.
void replace_buf(textbuf::Buf& target, textbuf::Buf& source);

bool ops_contains(std::string_view name);
// Replaces every entry of the name with name:level at the end (spelled as
// passed). False when the name is refused or memory ran out.
bool ops_set(std::string_view name, int64_t level);
// True when an entry was removed.
bool ops_remove(std::string_view name);
bool whitelist_has(std::string_view name);
// False when the name is refused or already listed.
bool whitelist_add(std::string_view name);
// True when an entry was removed.
bool whitelist_remove(std::string_view name);

}  // namespace dd_lists
