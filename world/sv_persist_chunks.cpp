// Interim minimal version: edited chunks cannot be written yet.
#include "world/sv_persist_chunks.h"

#include <string>

#include "play/sv_edits.h"
#include "server/dd_log.h"
#include "server/sv_core.h"

namespace sv_persist_chunks {

bool persist_chunks(sv_core::Server& server) {
  uint64_t dirty = sv_edits::edits_dirty_count(server.edits);
  for (uint64_t i = 0; i < dirty; ++i) {
    uint64_t key = sv_edits::edits_dirty_at(server.edits, i);
    dd_log::emit(dd_log::kWarn, "Could not save chunk " + std::to_string(sv_edits::chunk_key_x(key)) + ", " +
                                    std::to_string(sv_edits::chunk_key_z(key)));
  }
  return dirty == 0;
}

}  // namespace sv_persist_chunks
