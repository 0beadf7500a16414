// file_io: whole-file reads and crash-safe whole-file writes.
//
// Every file the server writes goes through write_atomic: the content goes to
// a temporary file in the same folder, is flushed to disk, and is renamed over
// the target, so a crash or a failed write leaves either the old file or the
// new one, never a truncated mix. Files are created with mode 0644. A
// temporary file left by a killed process is removed by remove_temp_files.
#pragma once

#include <string>
#include <string_view>

namespace file_io {

enum class ReadStatus { ok, missing, failed };

// Reads the whole file into out (replacing its content). `missing` when the
// file does not exist; `failed` for any other error (out then unspecified).
ReadStatus read_all(const std::string& path, std::string& out);

// Replaces the file's content atomically. False when any step failed; the
// old file is then untouched and no temporary file is left behind.
bool write_atomic(const std::string& path, std::string_view content);

// True when the name is one write_atomic gives its temporary files: a
// non-empty target name, ".tmp-" and six ASCII letters or digits.
bool is_temp_name(std::string_view name);
// Removes the regular files of the folder (not of its subfolders) whose
// names are temporary-file names, left by a write that never finished (the
// process was killed). The number removed; 0 for a missing folder.
uint64_t remove_temp_files(const std::string& folder);

// Creates the folder and its parents (mode 0755). True when it exists after.
bool make_dirs(const std::string& path);

}  // namespace file_io
