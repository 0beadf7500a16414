// dd_state: the dedicated shell's one process-wide record.
//
// The record is created once at start (dedi_new), never freed, and reached
// through dedi_get. The main thread fills it before the server thread starts;
// from then on only the server thread touches it (console commands and the
// console phase), so nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/textbuf.h"

namespace sv_core {
struct Server;
}
namespace dd_queue {
struct Queue;
}

namespace dd_state {

constexpr int kSlots = 32;        // one join-tracking entry per session slot
constexpr int kNameMax = 16;      // bytes of a remembered player name
constexpr int32_t kDefaultOpLevel = 4;

struct Dedi {
  sv_core::Server* server = nullptr;  // set by the setup callback
  dd_queue::Queue* queue = nullptr;   // borrowed; lives for the process
  textbuf::Buf base_dir;              // empty: the current directory
  textbuf::Buf ops;                   // name:level entries separated by ","
  textbuf::Buf whitelist;             // names separated by ","
  int32_t op_level = kDefaultOpLevel; // level of new operators and of entries without one
  uint8_t enforce_whitelist = 0;
  uint8_t seen[kSlots] = {};
  uint8_t names[kSlots][kNameMax] = {};
  int64_t name_lens[kSlots] = {};
};

// Creates the process-wide record (zero-filled, op level 4, the queue
// pointer set) and returns it. Calling it again replaces the record; the
// old one is released. Null only when memory runs out.
Dedi* dedi_new(dd_queue::Queue* queue);

// The process-wide record, or null before dedi_new.
Dedi* dedi_get();

// The path of a file in the base directory: base, "/" when the base is not
// empty, then the name.
std::string dedi_path(const Dedi& d, std::string_view name);

}  // namespace dd_state
