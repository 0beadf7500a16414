/*
 * Owns the shell's global record: dedi_new installs a fresh one, dedi_get hands it out, and
 * dedi_path builds file paths from its base folder.
 */
#include "server/dd_state.h"

#include <new>

namespace dd_state {

namespace {
// The shell's single global record.
Dedi* g_dedi = nullptr;

void dedi_release(Dedi* d) {
  if (d == nullptr) return;
  textbuf::buf_free(d->base_dir);
  textbuf::buf_free(d->ops);
  textbuf::buf_free(d->whitelist);
  delete d;
}
}  // namespace

Dedi* dedi_new(dd_queue::Queue* queue) {
  Dedi* d = new (std::nothrow) Dedi{};
  if (d == nullptr) return nullptr;
  d->queue = queue;
  // Released only after the new allocation succeeded, so running out of memory leaves the old
  // record in place.
  dedi_release(g_dedi);
  g_dedi = d;
  return d;
}

Dedi* dedi_get() { return g_dedi; }

std::string dedi_path(const Dedi& d, std::string_view name) {
  std::string path(textbuf::buf_view(d.base_dir));
  if (!path.empty()) path += '/';
  path += name;
  return path;
}

}  // namespace dd_state
