// cmd_snbt: moves a reader over one SNBT compound without interpreting it,
// for options that only keep the compound's text.
#pragma once

#include "command/exc.h"
#include "command/reader.h"

namespace cmd_snbt {

// The value must start with '{' (else kind 24 "Expected '{'"). Brackets of
// either kind nest without being matched against each other; quoted bodies
// ('"' or '\'') are skipped with their escapes. Stops after the unit that
// closes the first '{'; input ending first gives "Expected '}'" at the end.
// Work is one step per unit of input.
bool snbt_skip_compound(reader::Reader& r, exc::Exc& err);

}  // namespace cmd_snbt
