// The list scanner and the properties rules on arbitrary text: they end,
// and whatever list they produce survives a write and a read unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/props_defaults.h"
#include "server/dd_lists.h"
#include "server/dd_props.h"
#include "server/sv_ops.h"
#include "server/sv_whitelist.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string_view view(const textbuf::Buf& b) { return textbuf::buf_view(b); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // WARN lines about skipped names go to standard output: silence them.
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (bool levels : {false, true}) {
    textbuf::Buf list, again;
    check(dd_lists::list_from_text(text, "fuzz", list, levels, 4));
    std::string file = dd_lists::file_text(view(list), levels);
    check(dd_lists::list_from_text(file, "fuzz", again, levels, 4));
    if (!levels) check(view(list) == view(again));
    // Every entry keeps its name and the level it grants.
    for (size_t at = 0; at < view(list).size();) {
      size_t end = sv_ops::entry_end(view(list), at);
      std::string_view entry = view(list).substr(at, end - at);
      std::string_view name = entry.substr(0, sv_ops::name_end(entry, 0, entry.size()));
      check(dd_lists::name_valid(name));
      check(sv_ops::op_level_of(view(list), name) == sv_ops::op_level_of(view(again), name));
      // Whitelist lookups apply to lists without levels.
      if (!levels) check(sv_whitelist::whitelist_contains(view(list), name));
      at = end + 1;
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
