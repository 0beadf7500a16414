// The list reader and the properties rules on arbitrary text: they end,
// and whatever list they produce survives a write and a read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/props_defaults.h"
#include "server/dd_lists.h"
#include "server/dd_props.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"
#include "server/sv_whitelist.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string_view view(const textbuf::Buf& b) { return textbuf::buf_view(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (bool levels : {false, true}) {
    textbuf::Buf list, again;
    dd_lists::ReadError e = dd_lists::list_from_text(text, levels, list);
    check(e.what.empty() || (list.len == 0 && e.line >= 1 && e.col >= 1));
    std::string file = dd_lists::file_text(view(list), levels);
    check(dd_lists::list_from_text(file, levels, again).what.empty());
    check(view(list) == view(again));
    // Every entry keeps its name and the level it grants.
    sv_ops::Entry entry;
    for (size_t pos = 0; sv_ops::next_entry(view(list), pos, entry);) {
      check(sv_state::name_valid(entry.name) || (levels && entry.name == "*"));
      check(sv_ops::op_level_of(view(list), entry.name) == sv_ops::op_level_of(view(again), entry.name));
      // Whitelist lookups apply to lists without levels.
      if (!levels) check(sv_whitelist::whitelist_contains(view(list), entry.name));
    }
    textbuf::buf_free(list);
    textbuf::buf_free(again);
  }

  dd_props::Props p = dd_props::props_new();
  dd_props::props_set_text(p, text);
  dd_props::props_merge(p, props_defaults::kText);
  // After completion every default key is present and the original bytes lead.
  check(dd_props::props_text(p).substr(0, size) == text);
  check(dd_props::props_has(p, "motd") && dd_props::props_has(p, "white-list"));
  check(!dd_props::props_merge(p, props_defaults::kText));
  dd_props::props_free(p);
  return 0;
}
