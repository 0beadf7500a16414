"""Compiles a protocol description (protocol.json of the game data package)
into a packet schema blob ("KSC1", format version 2).

A blob holds one type program per packet plus the shared types that ref
instructions point to, the packet names and ten entry tables keyed by
state * 2 + direction. The compiler first builds a tree of instruction
nodes (registers are handed out while packets are compiled in table order,
shared types are collected in post-order of first reference), then lays the
programs out and serialises them with their final code offsets.
"""

STATES = ["handshaking", "status", "login", "play", "configuration"]
DIRECTIONS = ["toServer", "toClient"]

SCALAR_KINDS = {
    "u8": 0, "i8": 1, "u16": 2, "i16": 3, "u32": 4, "i32": 5, "u64": 6,
    "i64": 7, "f32": 8, "f64": 9, "bool": 10, "varint": 11, "varlong": 12,
    "UUID": 13,
}
SCALAR_WIDTH = {0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 8, 7: 8, 8: 4, 9: 8,
                10: 1, 11: 1, 12: 1, 13: 16}
KIND_FIXED = 0x20
KIND_REGISTER = 0x21
SHARED_KINDS = {"container", "array", "switch", "option",
                "entityMetadataLoop", "topBitSetTerminatedArray"}
FNV_BASIS = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3
MASK64 = (1 << 64) - 1
REGISTER_COUNT = 128


class CompileError(Exception):
    pass


def fnv1a64(data):
    h = FNV_BASIS
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & MASK64
    return h


def pnum(v):
    """Program number: 6-bit groups, least significant first, 0x40 = more."""
    v &= MASK64
    out = bytearray()
    while True:
        g = v & 0x3F
        v >>= 6
        if v:
            out.append(g | 0x40)
        else:
            out.append(g)
            return bytes(out)


def pname(s):
    b = s.encode("utf-8")
    return pnum(len(b)) + b


# ---------------------------------------------------------------- nodes

class Slot:
    """A value store: register index once something reads it."""

    def __init__(self, type_expr=None):
        self.reg = None
        self.type_expr = type_expr

    def code(self):
        return 0 if self.reg is None else self.reg + 1


class Node:
    min_size = 0

    def emit(self, at, blob):
        raise NotImplementedError


class Scalar(Node):
    def __init__(self, kind):
        self.kind = kind
        self.min_size = SCALAR_WIDTH[kind]

    def emit(self, at, blob):
        return bytes([0x02, self.kind, 0x00])


class Void(Node):
    def emit(self, at, blob):
        return b"\x03"


class Field:
    def __init__(self, name, slot, node=None):
        self.name = name
        self.slot = slot
        self.node = node


class Struct(Node):
    def __init__(self, fields):
        self.fields = fields

    @property
    def min_size(self):
        return sum(f.node.min_size for f in self.fields)

    def emit(self, at, blob):
        body = bytearray()
        # the body length prefix size is not known yet; try growing widths
        for width in range(1, 4):
            body = bytearray()
            start = at + 1 + width
            for f in self.fields:
                head = b"\x01" + pname(f.name) + pnum(f.slot.code())
                body += head
                body += f.node.emit(start + len(body), blob)
            if len(pnum(len(body))) == width:
                return b"\x04" + pnum(len(body)) + bytes(body)
        raise CompileError("struct too large")


class Sub:
    def __init__(self, name, bits, signed):
        self.name = name
        self.bits = bits
        self.signed = signed
        self.slot = Slot()


class Bitfield(Node):
    def __init__(self, subs):
        self.subs = subs
        total = sum(s.bits for s in subs)
        if total % 8:
            raise CompileError("bitfield not whole bytes")
        self.nbytes = total // 8
        self.min_size = self.nbytes

    def emit(self, at, blob):
        out = bytearray(b"\x05" + pnum(self.nbytes) + pnum(len(self.subs)))
        for s in self.subs:
            out += pnum(s.bits) + pnum(1 if s.signed else 0)
            out += pnum(s.slot.code()) + pname(s.name)
        return bytes(out)


class Bitflags(Node):
    def __init__(self, kind, flags):
        self.kind = kind
        self.flags = flags  # list of Sub with bits = bit number
        self.min_size = SCALAR_WIDTH[kind]

    def emit(self, at, blob):
        out = bytearray(b"\x06" + pnum(self.kind) + pnum(len(self.flags)))
        for f in self.flags:
            out += pnum(f.bits) + pnum(f.slot.code()) + pname(f.name)
        return bytes(out)


class String(Node):
    min_size = 1

    def emit(self, at, blob):
        return bytes([0x07, 0x0b, 0x00])


class Buffer(Node):
    def __init__(self, kind, arg):
        self.kind = kind
        self.arg = arg
        if kind == KIND_FIXED:
            self.min_size = arg
        elif kind == KIND_REGISTER:
            self.min_size = 0
        else:
            self.min_size = SCALAR_WIDTH[kind]

    def emit(self, at, blob):
        arg = self.arg.reg if isinstance(self.arg, Slot) else self.arg
        return b"\x08" + pnum(self.kind) + pnum(arg)


class Rest(Node):
    def emit(self, at, blob):
        return b"\x09"


def nested(node, at, blob):
    """A nested program with its byte length in front of it."""
    for width in range(1, 4):
        body = node.emit(at + width, blob)
        if len(pnum(len(body))) == width:
            return pnum(len(body)) + body
    raise CompileError("nested program too large")


class Array(Node):
    def __init__(self, kind, arg, elem):
        self.kind = kind
        self.arg = arg
        self.elem = elem
        if kind in (KIND_FIXED, KIND_REGISTER):
            self.min_size = 0
        else:
            self.min_size = SCALAR_WIDTH[kind]

    def emit(self, at, blob):
        arg = self.arg.reg if isinstance(self.arg, Slot) else self.arg
        head = b"\x0a" + pnum(self.kind) + pnum(arg) + pnum(self.elem.min_size)
        return head + nested(self.elem, at + len(head), blob)


class Option(Node):
    min_size = 1

    def __init__(self, inner):
        self.inner = inner

    def emit(self, at, blob):
        return b"\x0b" + nested(self.inner, at + 1, blob)


class Switch(Node):
    def __init__(self, slot, cases, default):
        self.slot = slot
        self.cases = cases  # list of (value, node)
        self.default = default

    @property
    def min_size(self):
        return min([n.min_size for _, n in self.cases] + [self.default.min_size])

    def emit(self, at, blob):
        out = bytearray(b"\x0c" + pnum(self.slot.reg) + pnum(len(self.cases)))
        for value, node in self.cases:
            out += pnum(value)
            out += nested(node, at + len(out), blob)
        out += nested(self.default, at + len(out), blob)
        return bytes(out)


def code_offset(after, target):
    if target >= after:
        v = (target - after) * 2
    else:
        v = (after - target) * 2 - 1
    if v >= 1 << 24:
        raise CompileError("code offset out of range")
    return bytes([v & 63, (v >> 6) & 63, (v >> 12) & 63, (v >> 18) & 63])


class Ref(Node):
    opcode = 0x0d

    def __init__(self, target):
        self.target = target  # Shared

    @property
    def min_size(self):
        return self.target.node.min_size

    def emit(self, at, blob):
        target = blob.offsets.get(id(self.target), 0)
        return bytes([self.opcode]) + code_offset(at + 5, target)


class Rcall(Ref):
    opcode = 0x14
    min_size = 0  # breaks the cycle of a self-referring type


class TopBit(Node):
    min_size = 1

    def __init__(self, elem):
        self.elem = elem

    def emit(self, at, blob):
        return b"\x0e" + nested(self.elem, at + 1, blob)


class Terminated(Node):
    min_size = 1

    def __init__(self, term, elem):
        self.term = term
        self.elem = elem

    def emit(self, at, blob):
        head = b"\x0f" + pnum(self.term)
        return head + nested(self.elem, at + len(head), blob)


class Nbt(Node):
    min_size = 1

    def __init__(self, mode):
        self.mode = mode

    def emit(self, at, blob):
        return bytes([0x10, self.mode])


class Holder(Node):
    min_size = 1

    def __init__(self, id_name, inline_name, inner):
        self.id_name = id_name
        self.inline_name = inline_name
        self.inner = inner

    def emit(self, at, blob):
        head = b"\x11" + pname(self.id_name) + pname(self.inline_name)
        return head + nested(self.inner, at + len(head), blob)


class IdSet(Node):
    min_size = 1

    def __init__(self, inline_name, list_name, inline, elem):
        self.inline_name = inline_name
        self.list_name = list_name
        self.inline = inline
        self.elem = elem

    def emit(self, at, blob):
        out = bytearray(b"\x12" + pname(self.inline_name) + pname(self.list_name))
        out += pnum(self.elem.min_size)
        out += nested(self.inline, at + len(out), blob)
        out += nested(self.elem, at + len(out), blob)
        return bytes(out)


class Lpvec3(Node):
    min_size = 1

    def emit(self, at, blob):
        return b"\x13"


class Shared:
    def __init__(self, key):
        self.key = key
        self.node = None


# ------------------------------------------------------------- compiler

class Scope:
    """One container level: its fields by name, for compareTo paths."""

    def __init__(self, parent):
        self.parent = parent
        self.fields = []  # Field, declared up front


class Compiler:
    def __init__(self, proto, fallback_first_segment=False, nbt_anonymous=False):
        self.proto = proto
        self.fallback = fallback_first_segment
        self.next_reg = 0
        self.shared = []  # post-order
        self.shared_by_key = {}
        self.local_types = {}
        self.nbt_anonymous = nbt_anonymous

    # --- registers
    def use(self, slot):
        if slot.reg is None:
            if self.next_reg >= REGISTER_COUNT:
                raise CompileError("out of registers")
            slot.reg = self.next_reg
            self.next_reg += 1
        return slot

    # --- type lookup
    def typedef(self, name):
        if name in self.local_types:
            return self.local_types[name]
        if name in self.proto["types"]:
            return self.proto["types"][name]
        raise CompileError("unknown type " + name)

    def is_native(self, name):
        return self.typedef(name) == "native"

    # --- path resolution
    def resolve(self, path, scope, params):
        if path.startswith("$"):
            key = path[1:]
            if key not in params:
                raise CompileError("unbound parameter " + path)
            return params[key]
        segs = path.split("/")
        i = 0
        while i < len(segs) and segs[i] == "..":
            scope = scope.parent
            if scope is None:
                raise CompileError("path leaves the program: " + path)
            i += 1
        if i >= len(segs):
            raise CompileError("empty path " + path)
        first = segs[i]
        found = self.find_in_scope(scope, first)
        if found is None and self.fallback:
            up = scope.parent
            while found is None and up is not None:
                found = self.find_in_scope(up, first)
                up = up.parent
        if found is None:
            raise CompileError("field not found: " + path)
        for seg in segs[i + 1:]:
            found = self.select(found, seg)
            if found is None:
                raise CompileError("sub-field not found: " + path)
        return found

    def find_in_scope(self, scope, name):
        for f in scope.fields:
            if f.name == name:
                return f
        for f in scope.fields:
            if f.name == "" and f.node is not None:
                got = self.select(f, name)
                if got is not None:
                    return got
        return None

    def select(self, item, name):
        node = item.node if isinstance(item, Field) else None
        if isinstance(item, Sub):
            return None
        while isinstance(node, Ref):
            node = node.target.node
        if isinstance(node, (Bitfield,)):
            for s in node.subs:
                if s.name == name:
                    return s
        if isinstance(node, Bitflags):
            for s in node.flags:
                if s.name == name:
                    return s
        if isinstance(node, Struct):
            for f in node.fields:
                if f.name == name:
                    return f
            for f in node.fields:
                if f.name == "":
                    got = self.select(f, name)
                    if got is not None:
                        return got
        return None

    # --- compile
    def compile_type(self, t, scope, params, top=False):
        if isinstance(t, str):
            return self.compile_named(t, None, scope, params, top)
        kind, args = t[0], t[1]
        if isinstance(kind, str) and kind in self.all_types() and not self.is_native(kind):
            return self.compile_named(kind, args, scope, params, top)
        return self.compile_native(kind, args, scope, params)

    def all_types(self):
        return set(self.proto["types"]) | set(self.local_types)

    def compile_named(self, name, args, scope, params, top):
        d = self.typedef(name)
        if d == "native":
            return self.compile_native(name, None, scope, params)
        if args is not None:
            # parameterised: one instance per (type, compared register)
            bound = {}
            for k, v in args.items():
                if isinstance(v, str):
                    item = self.resolve(v, scope, params)
                    self.use(item.slot)
                    bound[k] = item
                else:
                    bound[k] = v
            key = (name, tuple(sorted((k, v.slot.reg if hasattr(v, "slot") else v)
                                      for k, v in bound.items())))
            return self.ref_shared(key, d, bound, name)
        top_kind = d if isinstance(d, str) else d[0]
        if not top and top_kind in SHARED_KINDS:
            return self.ref_shared((name, ()), d, {}, name)
        return self.compile_type(d, scope, params)

    def ref_shared(self, key, d, params, name):
        sh = self.shared_by_key.get(key)
        if sh is None:
            sh = Shared(key)
            self.shared_by_key[key] = sh
            sh.node = self.compile_type(d, None, params)
            self.shared.append(sh)
        if sh.node is None:
            # a type that refers to itself: the inner call must not leave
            # its register changes behind for the outer level
            return Rcall(sh)
        return Ref(sh)

    def compile_native(self, kind, args, scope, params):
        if kind in SCALAR_KINDS:
            return Scalar(SCALAR_KINDS[kind])
        fn = getattr(self, "n_" + kind, None)
        if fn is None:
            raise CompileError("unsupported native " + str(kind))
        return fn(args, scope, params)

    def n_void(self, args, scope, params):
        return Void()

    def n_pstring(self, args, scope, params):
        if args and args.get("countType", "varint") != "varint":
            raise CompileError("string length must be a varint")
        return String()

    def n_string(self, args, scope, params):
        return String()

    def n_restBuffer(self, args, scope, params):
        return Rest()

    def n_nbt(self, args, scope, params):
        return Nbt(1 if self.nbt_anonymous else 0)

    def n_optionalNbt(self, args, scope, params):
        return Nbt(3 if self.nbt_anonymous else 2)

    def n_anonymousNbt(self, args, scope, params):
        return Nbt(1)

    def n_anonOptionalNbt(self, args, scope, params):
        return Nbt(3)

    def n_lpVec3(self, args, scope, params):
        return Lpvec3()

    def count_of(self, args, scope, params):
        if "count" in args:
            c = args["count"]
            if isinstance(c, int):
                return KIND_FIXED, c
            item = self.resolve(c, scope, params)
            return KIND_REGISTER, self.use(item.slot)
        ct = args.get("countType", "varint")
        if ct not in SCALAR_KINDS:
            ct = self.typedef(ct)
        return SCALAR_KINDS[ct], 0

    def n_buffer(self, args, scope, params):
        kind, arg = self.count_of(args, scope, params)
        return Buffer(kind, arg)

    def n_array(self, args, scope, params):
        kind, arg = self.count_of(args, scope, params)
        elem = self.compile_type(args["type"], scope, params)
        return Array(kind, arg, elem)

    def n_option(self, args, scope, params):
        return Option(self.compile_type(args, scope, params))

    def n_container(self, args, scope, params):
        sc = Scope(scope)
        fields = []
        for fd in args:
            name = "" if fd.get("anon") else fd["name"]
            f = Field(name, Slot(fd["type"]))
            sc.fields.append(f)
            fields.append((f, fd["type"]))
        for f, t in fields:
            f.node = self.compile_type(t, sc, params)
        return Struct([f for f, _ in fields])

    def n_bitfield(self, args, scope, params):
        return Bitfield([Sub(s["name"], s["size"], s["signed"]) for s in args])

    def n_bitflags(self, args, scope, params):
        kt = args["type"]
        if kt not in SCALAR_KINDS:
            kt = self.typedef(kt)
        flags = args["flags"]
        if isinstance(flags, list):
            subs = [Sub(n, i, False) for i, n in enumerate(flags)]
        else:
            subs = [Sub(n, b, False) for n, b in flags.items()]
        return Bitflags(SCALAR_KINDS[kt], subs)

    def n_mapper(self, args, scope, params):
        return self.compile_type(args["type"], scope, params)

    def n_switch(self, args, scope, params):
        item = self.resolve(args["compareTo"], scope, params)
        slot = self.use(item.slot)
        cases = []
        for key, t in args["fields"].items():
            cases.append((self.case_value(key, item), self.compile_type(t, scope, params)))
        if "default" in args:
            default = self.compile_type(args["default"], scope, params)
        else:
            default = Void()
        return Switch(slot, cases, default)

    def field_type(self, item):
        t = item.slot.type_expr if isinstance(item, Field) else None
        while isinstance(t, str) and t not in SCALAR_KINDS and t in self.all_types() \
                and not self.is_native(t):
            t = self.typedef(t)
        return t

    def case_value(self, key, item):
        t = self.field_type(item)
        if isinstance(t, list) and t[0] == "mapper":
            for num, name in t[1]["mappings"].items():
                if name == key:
                    return int(num, 0) & MASK64
        is_string = t in ("pstring", "string") or (isinstance(t, list) and t[0] == "pstring")
        if not is_string:
            if key == "true":
                return 1
            if key == "false":
                return 0
            try:
                return int(key, 10) & MASK64
            except ValueError:
                pass
        return fnv1a64(key.encode("utf-8"))

    def n_entityMetadataLoop(self, args, scope, params):
        return Terminated(args["endVal"], self.compile_type(args["type"], scope, params))

    def n_topBitSetTerminatedArray(self, args, scope, params):
        return TopBit(self.compile_type(args["type"], scope, params))

    def n_registryEntryHolder(self, args, scope, params):
        other = args["otherwise"]
        inner = self.compile_type(other["type"], scope, params)
        return Holder(args["baseName"], other["name"], inner)

    def n_registryEntryHolderSet(self, args, scope, params):
        base = args["base"]
        other = args["otherwise"]
        inline = self.compile_type(base["type"], scope, params)
        elem = self.compile_type(other["type"], scope, params)
        return IdSet(base["name"], other["name"], inline, elem)

    # --- packets
    def packet_table(self, state, direction):
        sect = self.proto.get(state, {}).get(direction)
        if not sect:
            return {}, {}
        types = sect["types"]
        pk = types["packet"][1]
        mapper = pk[0]["type"][1]["mappings"]
        switch = pk[1]["type"][1]["fields"]
        ids = {int(k, 0): v for k, v in mapper.items()}
        return ids, switch, types

    def compile_packets(self):
        packets = []  # (key, id, name, node)
        counts = []
        for si, state in enumerate(STATES):
            for di, direction in enumerate(DIRECTIONS):
                key = si * 2 + di
                sect = self.proto.get(state, {}).get(direction)
                if not sect:
                    counts.append(255 if key == 0 else 0)
                    continue
                types = sect["types"]
                self.local_types = {k: v for k, v in types.items()}
                pk = types["packet"][1]
                mapper = pk[0]["type"][1]["mappings"]
                switch = pk[1]["type"][1]["fields"]
                ids = sorted((int(k, 0), v) for k, v in mapper.items())
                counts.append(255 if key == 0 else (ids[-1][0] + 1 if ids else 0))
                for pid, name in ids:
                    t = switch.get(name, "void")
                    if t == "void":
                        node = Void()
                    elif isinstance(t, str):
                        node = self.compile_named(t, None, None, {}, top=True)
                    else:
                        node = self.compile_type(t, None, {})
                    packets.append((key, pid, name, node))
                self.local_types = {}
        return packets, counts


def entry_bytes(name_off, prog_off):
    def three(v):
        if v >= 1 << 21:
            raise CompileError("offset beyond 21 bits")
        return bytes([(v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])
    return three(name_off) + three(prog_off)


class Blob:
    def __init__(self):
        self.offsets = {}


def build_blob(proto, fallback_first_segment=False, nbt_anonymous=False):
    """Returns (blob bytes, info dict)."""
    c = Compiler(proto, fallback_first_segment, nbt_anonymous)
    packets, counts = c.compile_packets()
    blob = Blob()
    programs = [(sh, sh.node) for sh in c.shared] + [(p, p[3]) for p in packets]
    # pass 1: sizes with provisional offsets, pass 2: real offsets
    for _ in range(3):
        at = 8
        starts = []
        for owner, node in programs:
            starts.append(at)
            blob.offsets[id(owner)] = at
            at += len(node.emit(at, blob))
        end_programs = at
    body = bytearray(b"KSC1" + (2).to_bytes(4, "little"))
    for (owner, node), s in zip(programs, starts):
        assert len(body) == s
        body += node.emit(s, blob)
    names_at = len(body)
    name_offsets = {}
    for p in packets:
        name_offsets[(p[0], p[1])] = len(body)
        body += p[2].encode("utf-8") + b"\x00"
    tables_at = len(body)
    prog_offsets = {(p[0], p[1]): blob.offsets[id(p)] for p in packets}
    table_starts = []
    for key in range(10):
        table_starts.append(len(body))
        for pid in range(counts[key]):
            if (key, pid) in name_offsets:
                body += entry_bytes(name_offsets[(key, pid)], prog_offsets[(key, pid)])
            else:
                body += b"\x00" * 6
    info = {
        "programs": len(programs),
        "shared": [sh.key for sh in c.shared],
        "first_packet_program": starts[len(c.shared)] if packets else end_programs,
        "names_at": names_at,
        "tables_at": tables_at,
        "table_starts": table_starts,
        "counts": counts,
        "packets": [(p[0], p[1], p[2]) for p in packets],
        "registers": c.next_reg,
    }
    return bytes(body), info
