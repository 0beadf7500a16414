// sv_persist_level: writing the world time back into level.dat.
//
// The server's world age and day time were seeded from level.dat's "Time"
// and "DayTime" at start, so writing them back moves the world's clock
// forward, never back. Only entries that exist with an integer tag are
// changed (at their own width); nothing is added and every other tag is
// written back as it was. The file is written as one gzip member through
// the crash-safe writer, so a failed write leaves the old file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/mc_nbt.h"

namespace sv_core {
struct Server;
}

namespace sv_persist_level {

// Rewrites <world folder>/level.dat with the server's time values. False,
// with one WARN line naming the file and the cause, when it cannot be read,
// parsed, has no "Data" compound, or cannot be serialised, compressed or
// written (the file is then untouched). A WARN line for each extended
// attribute the rewritten file could not keep (file_io::write_atomic).
bool persist_level(sv_core::Server& server);
// The same for one file, without a log line; when it fails and why is not
// null, *why gets the cause in words; the lines of the attributes it could
// not keep are appended to *warnings when given.
bool rewrite(const char* path, int64_t time, int64_t day_time, std::string* why = nullptr,
             std::vector<std::string>* warnings = nullptr);
// Sets an existing integer entry of the compound; false when there is none.
bool set_long(mc_nbt::Doc& doc, uint32_t compound, const char* name, int64_t value);

}  // namespace sv_persist_level
