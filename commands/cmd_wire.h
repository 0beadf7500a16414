// cmd_wire: the body of the 1.20.1 declare-commands packet, written straight
// from the command-tree JSON for one receiving player.
//
// The JSON is parsed anew for every body; nodes are numbered breadth first
// from the root (a node reached twice, as through the "tp" redirect, is
// listed once), and each node is written as flags, child indices, redirect
// index, name and parser id with its properties. The root's children are
// filtered by the receiver's operator level through the permission-level
// text (cmd_tree::level_line): a child whose line is missing or unreadable
// is hidden from everyone (fail closed). An empty level text shows all.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"

namespace cmd_wire {

// Appends the body; false when the JSON does not parse or a parser is not
// in the parser-id table (the buffer then holds a partial body to discard).
bool wire_declare_level(std::string_view tree_json, std::string_view parser_ids, std::string_view levels,
                        int32_t op_level, textbuf::Buf& out);
// Every node visible (no level text).
bool wire_declare(std::string_view tree_json, std::string_view parser_ids, textbuf::Buf& out);
// The protocol's VarInt of the value taken unsigned.
void push_varint(textbuf::Buf& b, uint32_t v);
// The parser's wire id: the first line whose name before "=" equals the
// parser (span_equals); -1 when the table lacks it.
int32_t parser_id(std::string_view parser_ids, std::string_view parser);
// Equal length and equal bytes, no other rule (no case folding, no prefix).
bool span_equals(std::string_view a, std::string_view b);

}  // namespace cmd_wire
