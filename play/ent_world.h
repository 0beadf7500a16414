// ent_world: which blocks stop an entity. The solid test reads the server's
// block query (sv_dig::world_peek: edits first, then the server's cache of
// the world source's columns) and the registry's solid flag, kept by the
// entity table as one bit per block state. Positions outside the world's
// height and columns the world cannot produce answer -1 there and count as
// solid, so an item never falls out of the world. Server thread only.
#pragma once

#include <cstdint>

namespace sv_core {
struct Server;
}

namespace ent_world {

// The solid-block test handed to the collision code: test(context, x, y, z)
// for block coordinates. Borrowed context; a plain value on the stack.
struct SolidQuery {
  void* context = nullptr;
  bool (*test)(void* context, int32_t x, int32_t y, int32_t z) = nullptr;
};

// True when the block at (x, y, z) stops entities: a negative state (no
// world there), or a state whose block has the registry's solid flag. Air,
// and a positive state that names no registry block, are not solid.
bool solid_cb(sv_core::Server& server, int32_t x, int32_t y, int32_t z);
// Fills the query with the server and solid_cb.
void world_for_entities(SolidQuery& out, sv_core::Server& server);

}  // namespace ent_world
