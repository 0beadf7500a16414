// sv_requests: the small fixed queue in which a player's typed requests
// (chat lines, commands, completion requests) wait while his request
// budget (sv_play) is spent, so that a burst a client sends at once after a
// network hiccup is answered a little later instead of lost. What finds the
// queue full is not pushed: it stays unread in the socket (sv_play's
// play_holds, asked by the pump before a packet is read) until a pop makes
// room.
//
// Kept: kQueueSlots requests per session, inside the session record; each
// holds its own copy of its payload, at most kPayloadMax bytes: the text
// of a chat line or command, or the packet body of a completion request
// (sv_play reads that only when it runs, since most are replaced first).
// Nothing is allocated: the queue is part of the slot and is dropped with
// it when the player leaves.
//
// Order: requests leave in arrival order, except that a completion request
// replaces the completion still waiting, if any (the client only uses the
// answer to its newest one): the older one is dropped and the newer joins
// at the back. So at most one completion ever waits, and a client typing
// through a hiccup fills one slot with completions however many it sent.
//
// A request whose fields could not be read is kept as spoiled: it holds its
// place (and its cost of the budget when it leaves) but no payload, as an
// unreadable request within the budget costs its share and does nothing.
//
// Cost: a push copies the payload and moves at most kQueueSlots one-byte
// indices; a pop moves as many. Edges: a push into a full queue with no
// completion to replace fails and changes nothing; a payload longer than
// kPayloadMax is pushed as spoiled. Server thread only (through sv_play).
#pragma once

#include <cstdint>
#include <string_view>

namespace sv_requests {

constexpr int kQueueSlots = 8;      // requests that may wait: a hiccup's commands and lines
constexpr uint64_t kTextMax = 256;  // longest chat, command or completion text
// Longest payload: a completion body with the longest text (a VarInt
// transaction id of at most 5 bytes, a length of 2, the text), rounded up.
constexpr uint64_t kPayloadMax = kTextMax + 8;

// What a request asks for; sv_play's table of typed requests is indexed by it.
enum Kind : uint8_t { kChat = 0, kCommand = 1, kCompletion = 2, kKinds = 3 };

struct Request {
  uint8_t kind = kChat;
  uint8_t spoiled = 0;  // the fields could not be read: costs its share, does nothing
  uint16_t len = 0;     // bytes of payload used
  uint8_t payload[kPayloadMax] = {};
};

struct Queue {
  Request slots[kQueueSlots];
  uint8_t order[kQueueSlots] = {};  // slot indices of the waiting requests, oldest first
  uint8_t count = 0;                // requests waiting
  uint8_t busy = 0;                 // bit i: slot i holds a waiting request
};

// Requests waiting.
int queue_size(const Queue& q);
// A push of this kind would succeed: a slot is free, or it is a completion
// and a completion waits (it would be replaced).
bool queue_room(const Queue& q, Kind kind);
// Appends a request (spoiled: no payload kept), after dropping the waiting
// completion when it is one. False, nothing changed, when there is no room.
bool queue_push(Queue& q, Kind kind, bool spoiled, std::string_view payload);
// The oldest waiting request; null when none waits. Valid until the next
// push or pop.
Request* queue_front(Queue& q);
// Drops the oldest waiting request; nothing when none waits.
void queue_pop(Queue& q);
// The request's payload as a view into its slot.
std::string_view request_payload(const Request& r);

}  // namespace sv_requests
