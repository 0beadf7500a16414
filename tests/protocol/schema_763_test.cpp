// Renders every program of the protocol 763 schema blob in the field-list
// notation (name type, name? T, name[]T, {..}, by F <v: T; else: U>, ...)
// and holds the packets the server names against their field lists in
// tests/protocol/data/fields_763.tsv. A drift of the generator or of the
// blob readers shows up here as a different text.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "protocol/versions/mc_proto_v763.h"

namespace {

// It follows directly after the eight-byte header. Renderer compares reference targets with this
// address to print "item" instead of the whole structure, so if the type moves, the field lists no
// longer match.
constexpr uint32_t kItemStackOffset = 8;  // the first shared type of the blob

// Indexed by the scalar kind number read from the blob, so the order matters. Adding a kind also
// means raising the bound of 14 in Renderer::type.
const char* const kKindLabels[] = {"ubyte", "byte", "ushort", "short", "uint", "int", "ulong",
                                   "long", "float", "double", "bool", "varint", "varlong", "uuid"};

// Texts that string switches compare with, to show case values as text.
const char* const kCaseTexts[] = {"minecraft:block", "minecraft:entity"};

// Uses the same hash and starting basis as the schema code, since string cases are stored in the
// blob as hashes and must compare equal.
uint64_t fnv(const std::string& s) {
  return mc_schema::fnv1a(mc_schema::kFnvBasis, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A field without a name adds nothing to the path, so members of an unnamed struct appear directly
// under its parent. "a" and "b" give "a.b", and an empty path gives just "b".
std::string join(const std::string& path, std::string_view name) {
  if (name.empty()) return path;
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// Walks a program once, recursively, and builds its text on the way. The methods take pc by
// reference and leave it just after what they rendered, so a number read too many or too few
// shifts everything that follows. Registers are remembered for the life of the object, so each
// program needs a fresh Renderer. Once ok_ turns false it stays false.
class Renderer {
 public:
  explicit Renderer(const uint8_t* item_stack) : item_stack_(item_stack) {}

  bool ok() const { return ok_; }

  // A packet program: its fields without braces, "no fields" when empty.
  std::string packet(const uint8_t* pc) {
    // An outermost struct goes straight to struct_body and so loses the braces that type() would
    // add. Nested structs keep theirs.
    if (*pc == mc_schema::kOpStruct) {
      const std::string body = struct_body(pc, "");
      return body.empty() ? "no fields" : body;
    }
    return type(pc, "");
  }

 private:
  const uint8_t* item_stack_;
  std::map<uint64_t, std::string> writer_;  // register -> path of its field
  // Tells case_value whether a register holds the hash of a string or a plain number.
  std::map<uint64_t, bool> is_string_;
  bool ok_ = true;

  // Looks through a chain of references to the real instruction without moving the caller's pc. It
  // stops in front of the item type, so that reference is still there for type() to print as
  // "item".
  const uint8_t* follow(const uint8_t* pc) const {
    while (*pc == mc_schema::kOpRef || *pc == mc_schema::kOpRcall) {
      const uint8_t* target = mc_schema::code_target(pc + 1);
      if (target == item_stack_) break;
      pc = target;
    }
    return pc;
  }

  void store(uint64_t slot, const std::string& path, bool is_string) {
    // Slots are stored one higher than the register number, and 0 means that the value is not
    // kept. Slot 3 writes register 2. When a register is written again, the later path replaces
    // the earlier one, so a switch names the latest writer.
    if (slot == 0) return;
    writer_[slot - 1] = path;
    is_string_[slot - 1] = is_string;
  }

  // Renders the instruction at pc (advancing pc past it).
  std::string type(const uint8_t*& pc, const std::string& path) {
    using namespace mc_schema;
    const uint8_t op = *pc++;
    switch (op) {
      case kOpScalar: {
        const uint64_t kind = read_number(&pc);
        // The second number is not shown but still has to be read, or the next instruction would
        // start in the wrong place.
        read_number(&pc);
        return kind < 14 ? kKindLabels[kind] : "?kind";
      }
      case kOpVoid:
        return "nothing";
      case kOpStruct:
        // struct_body expects pc on the opcode, which was already consumed above, so it steps back
        // by one.
        return "{" + struct_body(--pc, path) + "}";
      case kOpBitfield:
        return bitfield(pc, path);
      case kOpBitflags: {
        const uint64_t kind = read_number(&pc);
        const uint64_t n = read_number(&pc);
        std::string out = std::string("flags ") + kKindLabels[kind] + "{";
        for (uint64_t i = 0; i < n; ++i) {
          const uint64_t bit = read_number(&pc);
          const uint64_t slot = read_number(&pc);
          const std::string_view name = read_name(&pc);
          // Each flag can feed a register of its own, so a later switch can name a single flag as
          // its source.
          store(slot, join(path, name), false);
          out += (i ? ", " : "") + std::to_string(bit) + " " + std::string(name);
        }
        return out + "}";
      }
      case kOpString:
        read_number(&pc);
        read_number(&pc);
        return "string";
      case kOpBuffer: {
        const uint64_t kind = read_number(&pc);
        const uint64_t arg = read_number(&pc);
        // A fixed size prints as a number and a size taken from a register as r and its number.
        // Other kinds print no size.
        if (kind == kFixed) return "bytes[" + std::to_string(arg) + "]";
        if (kind == kRegister) return "bytes[r" + std::to_string(arg) + "]";
        return "bytes";
      }
      case kOpRest:
        return "rest";
      case kOpArray: {
        const uint64_t kind = read_number(&pc);
        const uint64_t arg = read_number(&pc);
        read_number(&pc);  // minimum element size
        const std::string count = kind == kFixed      ? std::to_string(arg)
                                  : kind == kRegister ? "r" + std::to_string(arg)
                                                      : "";
        // The "[i]" goes into the path, so a switch on a field inside an element reads "by
        // list[i].kind" and not as if the field stood outside the array.
        return "[" + count + "]" + nested(pc, path + "[i]");
      }
      case kOpOption:
        // The leading "?" is a mark for field(), which removes it and puts the question mark after
        // the name instead.
        return "?" + nested(pc, path);
      case kOpSwitch:
        return switch_text(pc, path);
      case kOpRef:
      case kOpRcall: {
        const uint8_t* target = code_target(pc);
        // code_target only reads the four-byte operand, so pc is moved past it here. The target is
        // rendered through its own pointer, which leaves pc just behind the reference.
        pc += 4;
        if (target == item_stack_) return "item";
        return type(target, path);
      }
      case kOpTerminated: {
        const uint64_t t = read_number(&pc);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02llx", static_cast<unsigned long long>(t));
        return std::string("[until ") + hex + "]" + nested(pc, path + "[i]");
      }
      case kOpTopbit:
        return "[topbit]" + nested(pc, path + "[i]");
      case kOpNbt: {
        const uint64_t mode = read_number(&pc);
        return mode == 0 ? "nbt" : mode == 2 ? "nbt?" : mode == 1 ? "anbt" : "anbt?";
      }
      case kOpHolder: {
        const std::string_view id_name = read_name(&pc);
        const std::string_view inline_name = read_name(&pc);
        const std::string inner = nested(pc, join(path, inline_name));
        return "holder(registry id as " + std::string(id_name) + ", or inline " +
               std::string(inline_name) + " " + inner + ")";
      }
      default:
        // The operands of an unknown opcode cannot be skipped because their length is not known.
        // The flag makes the test fail, and an enclosing nested program or struct resumes at its
        // recorded end.
        ok_ = false;
        return "?op" + std::to_string(op);
    }
  }

  // A length-prefixed nested program.
  std::string nested(const uint8_t*& pc, const std::string& path) {
    const uint64_t len = mc_schema::read_number(&pc);
    const uint8_t* end = pc + len;
    const uint8_t* body = pc;
    std::string out = type(body, path);
    // The body has to use exactly its recorded length. Either way pc continues at the recorded
    // end, so one mismatch does not garble the text after it.
    if (body != end) ok_ = false;
    pc = end;
    return out;
  }

  std::string struct_body(const uint8_t*& pc, const std::string& path) {
    ++pc;  // opcode
    const uint64_t len = mc_schema::read_number(&pc);
    const uint8_t* end = pc + len;
    std::string out;
    while (pc < end) {
      // Each field starts with a marker. Without it the rest of the struct cannot be read
      // reliably, so the loop ends and pc jumps to the end of the struct below.
      if (*pc++ != mc_schema::kFieldMarker) {
        ok_ = false;
        break;
      }
      const std::string_view name = mc_schema::read_name(&pc);
      const uint64_t slot = mc_schema::read_number(&pc);
      const std::string fpath = join(path, name);
      const uint8_t* shape = follow(pc);
      // The shape behind any reference decides this, so a string reached through a shared type
      // still counts as a string. Storing comes before rendering, so the register is already known
      // to switches within the field itself.
      store(slot, fpath, *shape == mc_schema::kOpString);
      if (!out.empty()) out += ", ";
      out += field(pc, shape, name, fpath);
    }
    if (pc != end) ok_ = false;
    pc = end;
    return out;
  }

  // One field: "name T", "name? T", "name[]T", "name by F <..>", "name flags ..".
  std::string field(const uint8_t*& pc, const uint8_t* shape, std::string_view name,
                    const std::string& fpath) {
    const uint8_t* start = pc;
    const uint8_t op = *shape;
    std::string body;
    if (shape != pc) {
      // through a ref: render the target, then step over the ref itself
      const uint8_t* t = shape;
      body = type(t, fpath);
      // One opcode byte and four bytes of target. Even if the reference led through several
      // others, only the first one lies in this struct, so only that one is stepped over.
      pc = start + 5;
    } else {
      body = type(pc, fpath);
    }
    if (name.empty()) return body;
    const std::string n(name);
    if (op == mc_schema::kOpOption) return n + "? " + body.substr(1);
    // Arrays attach directly to the name, as in "ids[]varint", while a switch is set off by a
    // space, as in "data by kind <...>".
    if (op == mc_schema::kOpArray || op == mc_schema::kOpTerminated || op == mc_schema::kOpSwitch) {
      return op == mc_schema::kOpSwitch ? n + " " + body : n + body;
    }
    return n + " " + body;
  }

  std::string bitfield(const uint8_t*& pc, const std::string& path) {
    const uint64_t bytes = mc_schema::read_number(&pc);
    const uint64_t n = mc_schema::read_number(&pc);
    std::string subs;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t bits = mc_schema::read_number(&pc);
      const uint64_t is_signed = mc_schema::read_number(&pc);
      const uint64_t slot = mc_schema::read_number(&pc);
      const std::string_view name = mc_schema::read_name(&pc);
      store(slot, join(path, name), false);
      subs += (i ? ", " : "") + std::string(name) + " " + (is_signed ? "i" : "u") + std::to_string(bits);
    }
    // 26 + 26 + 12 bits fill the 64 bits exactly. Only this order, these names and these signs get
    // the short form, and any other layout is spelled out.
    if (bytes == 8 && subs == "x i26, z i26, y i12") return "position";
    return "bits" + std::to_string(bytes * 8) + "{" + subs + "}";
  }

  std::string case_value(uint64_t reg, uint64_t value) const {
    const auto it = is_string_.find(reg);
    // The blob keeps only the hash of a string case, so the text is found by hashing each known
    // candidate. Without a match the hash is printed after "#", and adding the string to
    // kCaseTexts turns it into readable text.
    if (it != is_string_.end() && it->second) {
      for (const char* text : kCaseTexts) {
        if (fnv(text) == value) return std::string("\"") + text + "\"";
      }
      std::string text = "#";
      text += std::to_string(value);
      return text;
    }
    return std::to_string(value);
  }

  std::string switch_text(const uint8_t*& pc, const std::string& path) {
    // This is the register number itself, without the offset of one that slots carry, so it
    // matches the keys that store() writes.
    const uint64_t reg = mc_schema::read_number(&pc);
    const uint64_t n = mc_schema::read_number(&pc);
    const auto w = writer_.find(reg);
    const std::string by = w == writer_.end() ? "r" + std::to_string(reg) : w->second;
    // The cases are collected first because the default comes after them in the program and is
    // needed to decide which cases to print.
    std::vector<std::pair<uint64_t, std::string>> cases;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t value = mc_schema::read_number(&pc);
      cases.emplace_back(value, nested(pc, path));
    }
    const std::string dflt = nested(pc, path);
    std::string out = "by " + by + " <";
    for (const auto& [value, text] : cases) {
      // A case that reads nothing is dropped only if the default reads nothing too. With a default
      // that reads something it stays, since it then makes a difference. A typical result is "by
      // kind <0: varint; else: nothing>".
      if (text == "nothing" && dflt == "nothing") continue;
      out += case_value(reg, value) + ": " + text + "; ";
    }
    return out + "else: " + dflt + ">";
  }
};

struct Row {
  int32_t state, direction, id;
  std::string name, fields;
};

std::vector<Row> field_lists() {
  // If the file cannot be opened, no lines are read and the list is empty, which the row count in
  // the test then reports.
  std::ifstream f(std::string(ROZEDE_SOURCE_DIR) + "/tests/protocol/data/fields_763.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    Row r;
    std::string s, d, id;
    std::getline(in, s, '\t');
    std::getline(in, d, '\t');
    std::getline(in, id, '\t');
    std::getline(in, r.name, '\t');
    // Reads to the end of the line without a tab delimiter, so the field list is taken whole.
    std::getline(in, r.fields);
    r.state = std::stoi(s);
    r.direction = std::stoi(d);
    r.id = std::stoi(id);
    rows.push_back(r);
  }
  return rows;
}

TEST(Schema763, NamedPacketsHaveTheirFieldLists) {
  const std::vector<Row> rows = field_lists();
  // Without this count an empty list would skip the loop and the test would pass without checking
  // anything.
  ASSERT_EQ(rows.size(), 105u);
  const uint8_t* blob = mc_proto_v763::blob_base();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(mc_proto_v763::packet_name(r.state, r.direction, r.id), r.name.c_str());
    const uint8_t* program = mc_proto_v763::packet_schema(r.state, r.direction, r.id);
    ASSERT_NE(program, nullptr);
    Renderer render(blob + kItemStackOffset);
    EXPECT_EQ(render.packet(program), r.fields);
    EXPECT_TRUE(render.ok());
  }
}

TEST(Schema763, EveryProgramRendersWithinItsLengths) {
  const uint8_t* blob = mc_proto_v763::blob_base();
  int32_t programs = 0;
  for (int32_t key = 0; key < 10; ++key) {
    const int32_t limit = mc_proto_v763::packet_id_limit(key / 2, key % 2);
    for (int32_t id = 0; id < limit; ++id) {
      const uint8_t* program = mc_proto_v763::packet_schema(key / 2, key % 2, id);
      // Unused ids inside a table have no program. In 763 these are the 253 handshake ids between
      // set_protocol and the legacy ping.
      if (program == nullptr) continue;
      SCOPED_TRACE(mc_proto_v763::packet_name(key / 2, key % 2, id));
      Renderer render(blob + kItemStackOffset);
      const std::string text = render.packet(program);
      EXPECT_TRUE(render.ok()) << text;
      EXPECT_FALSE(text.empty());
      ++programs;
    }
  }
  // The limits add up to 255 + 0 + 2 + 2 + 3 + 5 + 51 + 111 = 429, and without the 253 unused
  // handshake ids 176 programs remain. This also guards against lookups that start returning null
  // and would otherwise just be skipped.
  EXPECT_EQ(programs, 176);
}

}  // namespace
