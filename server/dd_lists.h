// dd_lists: the operator list and the whitelist of the shell.
//
// In memory each list is one comma-separated text in the process-wide shell
// record: operators as name:level entries, the whitelist as names, both in
// file order with new entries appended. On disk they are ops.json and
// whitelist.json in the base directory, JSON arrays of objects in a fixed
// two-space layout with each name's offline UUID, read with the JSON parser
// and written atomically (temporary file, fsync, rename).
//
// A list file that exists must be read whole or not at all: a file that is
// not a JSON array of objects, an entry without a valid player name
// (sv_state::name_valid; "*" is also accepted in ops.json, where it matches
// every player) or an operator entry without a whole-number level from 0 to
// 4 fails the load with an ERROR naming the file, the line and the column,
// and the lists in memory stay as they were, so the file is never replaced
// by a shorter list. Names are matched ASCII case-insensitively by every
// edit and lookup here. The edits refuse names that fail the rule and change
// memory only; callers write the file (lists_save_*) and refresh the
// configuration's views (dd_cfg::sync_lists).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/textbuf.h"

namespace dd_lists {

constexpr int64_t kLevelMax = 4;

// Reads both list files of the base directory (ops.json with levels,
// whitelist.json names only). A missing file gives an empty list. False,
// with an ERROR line and both lists unchanged, when a file exists but cannot
// be read or understood.
bool lists_load();

// Why a list text was refused: where (line and column from 1, in bytes) and
// what. Empty `what` means the text was read.
struct ReadError {
  uint64_t line = 0;
  uint64_t col = 0;
  std::string what;
};
// Fills out (emptied first) from a list file's text. On an error out is
// left empty.
ReadError list_from_text(std::string_view text, bool with_levels, textbuf::Buf& out);

// Appends "," when the list is not empty, the name, and with_level ":" and
// the level in decimal. False when memory ran out.
bool push_entry(textbuf::Buf& list, std::string_view name, int64_t level, bool with_level);

// Write the lists to their files; false (with a WARN line) when the write
// failed, the old file then being untouched. A WARN line for each
// attribute the replaced file could not keep (file_io::write_atomic).
bool lists_save_ops();
bool lists_save_whitelist();
// Builds the file text of a list (see file_text) and writes it atomically;
// the lines of the attributes the replaced file could not keep are
// appended to *warnings when given.
bool save_list(const std::string& path, std::string_view list, bool with_levels,
               std::vector<std::string>* warnings = nullptr);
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
