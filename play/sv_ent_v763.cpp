// Interim minimal version: no encoders, no loot.
#include "play/sv_ent_v763.h"

namespace sv_ent_v763 {

void ops_v763(ent_table::Sinks&) {}

int32_t loot_v763(int32_t) { return -1; }

}  // namespace sv_ent_v763
