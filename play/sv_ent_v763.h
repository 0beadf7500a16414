// sv_ent_v763: the 1.20.1 entity packet encoders and loot rule.
//
// Interim minimal version: the sinks stay those that do nothing and nothing
// drops loot; the play subsystem replaces it.
#pragma once

#include <cstdint>

#include "play/ent_table.h"

namespace sv_ent_v763 {

// Fills the twelve sinks with the 1.20.1 encoders.
void ops_v763(ent_table::Sinks& sinks);
// The loot rule of 1.20.1: the item a broken block drops, 0 or less none.
int32_t loot_v763(int32_t block);

}  // namespace sv_ent_v763
