// Connection slots, the status block and the player-name rule: the records every
// subsystem shares, kept as plain data with small accessors.
#include "server/sv_state.h"

#include <new>

#include "server/sv_core.h"

namespace sv_state {

void session_empty(Session& s) {
  s = Session{};
  mc_codec::wire_open(s.wire, mc_codec::Socket{});
}

uint64_t session_size() { return sizeof(Session); }

Session* session_at(sv_core::Server& server, int32_t index) {
  if (server.sessions == nullptr || index < 0 || index >= kSessions) return nullptr;
  return &server.sessions[index];
}

void session_reset(Session& s) {
  // Must precede session_empty, which sets the pointer to null and would leak the array; resetting
  // twice is harmless, since deleting null does nothing.
  delete[] s.sent_keys;
  sv_inventory::clear_all(s.inv);
  session_empty(s);
}

// The view points into the record, so it must not outlive the slot's next reset.
std::string_view session_name(const Session& s) {
  return {reinterpret_cast<const char*>(s.name), static_cast<size_t>(s.name_len)};
}

bool session_is(const Session& s, SlotTest test) {
  // Comes first so that a free record fails every test, whatever its other flags hold.
  if (!s.in_use) return false;
  switch (test) {
    case kSlotUsed:
      return true;
    case kSlotOpen:
      return !s.closing;
    case kSlotPlayer:
      return s.playing;
    case kSlotLive:
      return s.playing && !s.closing;
    case kSlotClosing:
      return s.closing;
    case kSlotAdmitted:
      return (s.playing || s.joining) && !s.closing;
  }
  return false;
}

bool session_live(const Session& s) { return session_is(s, kSlotLive); }

bool name_valid(std::string_view name) {
  if (name.empty() || name.size() > size_t(kNameMax)) return false;
  for (char ch : name) {
    // As unsigned, a UTF-8 byte such as 0xC3 is 195 and fails the upper bound whether or not char
    // is signed.
    uint8_t c = uint8_t(ch);
    if (c < 0x21 || c > 0x7E || c == ',' || c == ':' || c == '*') return false;
  }
  return true;
}

Shared* shared_new() {
  Shared* b = new (std::nothrow) Shared;
  if (b == nullptr) return nullptr;
  // Before C++20 a plain new leaves atomics uninitialized, hence the explicit zeros; relaxed
  // suffices while no other thread has the pointer.
  for (auto& slot : b->slots) slot.store(0, std::memory_order_relaxed);
  return b;
}

void shared_free(Shared* b) { delete b; }

// No bound check: slot must be 0 to 15.
int64_t shared_get(const Shared& b, int slot) { return b.slots[slot].load(std::memory_order_relaxed); }

void shared_set(Shared& b, int slot, int64_t value) { b.slots[slot].store(value, std::memory_order_relaxed); }

}  // namespace sv_state
