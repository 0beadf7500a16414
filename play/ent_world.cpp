// The entities' solid test over the server's block query.
#include "play/ent_world.h"

#include <cstdint>

#include "play/ent_table.h"
#include "play/sv_dig.h"
#include "server/sv_core.h"

namespace ent_world {

namespace {

bool server_test(void* context, int32_t x, int32_t y, int32_t z) {
  // The cast is valid because world_for_entities stores a sv_core::Server pointer as the context
  // beside this function; the two must change together.
  return solid_cb(*static_cast<sv_core::Server*>(context), x, y, z);
}

}  // namespace

bool solid_cb(sv_core::Server& server, int32_t x, int32_t y, int32_t z) {
  const int64_t state = sv_dig::world_peek(server, x, y, z);
  if (state < 0) return true;
  // The upper bound has to be tested before the narrowing below: 4294967297 would become 1 and be
  // answered with state 1's solid bit.
  if (state == 0 || state > INT32_MAX) return false;
  return ent_table::state_solid(server.entities, static_cast<int32_t>(state));
}

void world_for_entities(SolidQuery& out, sv_core::Server& server) {
  out.context = &server;
  out.test = server_test;
}

}  // namespace ent_world
