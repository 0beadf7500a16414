"""The smaller embedded data texts: the login registry codec (NBT), the
command tree JSON, the parser-id table, the entity-type list and the
block-entity type table."""

import json
import struct

# ------------------------------------------------------------------ NBT

NBT_TAGS = {
    "end": 0, "byte": 1, "short": 2, "int": 3, "long": 4, "float": 5,
    "double": 6, "byteArray": 7, "string": 8, "list": 9, "compound": 10,
    "intArray": 11, "longArray": 12,
}


def java_utf8(text):
    """Modified UTF-8 as NBT strings use it (NUL and supplementary
    characters as in the Java class-file encoding)."""
    out = bytearray()
    for ch in text:
        cp = ord(ch)
        if cp == 0:
            out += b"\xc0\x80"
        elif cp >= 0x10000:
            hi = 0xD800 + ((cp - 0x10000) >> 10)
            lo = 0xDC00 + ((cp - 0x10000) & 0x3FF)
            out += chr(hi).encode("utf-8", "surrogatepass")
            out += chr(lo).encode("utf-8", "surrogatepass")
        else:
            out += ch.encode("utf-8")
    return bytes(out)


def nbt_string(text):
    b = java_utf8(text)
    return struct.pack(">H", len(b)) + b


def nbt_long(v):
    if isinstance(v, list):  # [high, low] 32-bit halves
        v = ((v[0] & 0xFFFFFFFF) << 32) | (v[1] & 0xFFFFFFFF)
        return struct.pack(">Q", v)
    return struct.pack(">q", v)


def nbt_payload(tag, value):
    if tag == "byte":
        return struct.pack(">b", value)
    if tag == "short":
        return struct.pack(">h", value)
    if tag == "int":
        return struct.pack(">i", value)
    if tag == "long":
        return nbt_long(value)
    if tag == "float":
        return struct.pack(">f", value)
    if tag == "double":
        return struct.pack(">d", value)
    if tag == "string":
        return nbt_string(value)
    if tag == "byteArray":
        return struct.pack(">i", len(value)) + bytes(x & 0xFF for x in value)
    if tag == "intArray":
        return struct.pack(">i", len(value)) + b"".join(struct.pack(">i", x) for x in value)
    if tag == "longArray":
        return struct.pack(">i", len(value)) + b"".join(nbt_long(x) for x in value)
    if tag == "list":
        inner = value["type"]
        items = value["value"]
        out = bytearray([NBT_TAGS[inner]]) + struct.pack(">i", len(items))
        for it in items:
            out += nbt_payload(inner, it)
        return bytes(out)
    if tag == "compound":
        out = bytearray()
        for name, child in value.items():
            out += bytes([NBT_TAGS[child["type"]]]) + nbt_string(name)
            out += nbt_payload(child["type"], child["value"])
        return bytes(out) + b"\x00"
    raise ValueError("unknown NBT tag " + tag)


def nbt_named(doc):
    return bytes([NBT_TAGS[doc["type"]]]) + nbt_string(doc.get("name", "")) + \
        nbt_payload(doc["type"], doc["value"])


def login_codec(login_packet):
    return nbt_named(login_packet["dimensionCodec"])


# ------------------------------------------------------------ commands

ENTITY_SINGLE = {"type": "entities", "amount": "single"}
ENTITY_MULTI = {"type": "entities", "amount": "multiple"}
PLAYERS_MULTI = {"type": "players", "amount": "multiple"}
TIME_MIN0 = {"min": 0}

# (path, type, executable, parser, properties, redirect), document order
COMMAND_NODES = [
    ("gamemode", "literal", False, None, None, None),
    ("gamemode gamemode", "argument", True, "minecraft:gamemode", None, None),
    ("gamemode gamemode target", "argument", True, "minecraft:entity", PLAYERS_MULTI, None),
    ("say", "literal", False, None, None, None),
    ("say message", "argument", True, "minecraft:message", None, None),
    ("teleport", "literal", False, None, None, None),
    ("teleport destination", "argument", True, "minecraft:entity", ENTITY_SINGLE, None),
    ("teleport location", "argument", True, "minecraft:vec3", None, None),
    ("teleport targets", "argument", False, "minecraft:entity", ENTITY_MULTI, None),
    ("teleport targets destination", "argument", True, "minecraft:entity", ENTITY_SINGLE, None),
    ("teleport targets location", "argument", True, "minecraft:vec3", None, None),
    ("teleport targets location facing", "literal", False, None, None, None),
    ("teleport targets location facing entity", "literal", False, None, None, None),
    ("teleport targets location facing entity facingEntity", "argument", True,
     "minecraft:entity", ENTITY_SINGLE, None),
    ("teleport targets location facing entity facingEntity facingAnchor", "argument", True,
     "minecraft:entity_anchor", None, None),
    ("teleport targets location facing facingLocation", "argument", True, "minecraft:vec3",
     None, None),
    ("teleport targets location rotation", "argument", True, "minecraft:rotation", None, None),
    ("time", "literal", False, None, None, None),
    ("time add", "literal", False, None, None, None),
    ("time add time", "argument", True, "minecraft:time", TIME_MIN0, None),
    ("time query", "literal", False, None, None, None),
    ("time query day", "literal", True, None, None, None),
    ("time query daytime", "literal", True, None, None, None),
    ("time query gametime", "literal", True, None, None, None),
    ("time set", "literal", False, None, None, None),
    ("time set day", "literal", True, None, None, None),
    ("time set midnight", "literal", True, None, None, None),
    ("time set night", "literal", True, None, None, None),
    ("time set noon", "literal", True, None, None, None),
    ("time set time", "argument", True, "minecraft:time", TIME_MIN0, None),
    ("tp", "literal", False, None, None, ["teleport"]),
]


def command_tree_json():
    root = {"type": "root", "children": {}}
    nodes = {"": root}
    for path, ntype, executable, parser, props, redirect in COMMAND_NODES:
        node = {"type": ntype}
        parent_path, _, name = path.rpartition(" ")
        parent = nodes[parent_path]
        parent.setdefault("children", {})[name] = node
        nodes[path] = node
    # fill members in the fixed order: type, children, executable, parser,
    # properties, redirect (children were added above)
    for path, ntype, executable, parser, props, redirect in COMMAND_NODES:
        node = nodes[path]
        children = node.pop("children", None)
        if children is not None:
            node["children"] = children
        if executable:
            node["executable"] = True
        if parser:
            node["parser"] = parser
        if props:
            node["properties"] = dict(props)
        if redirect:
            node["redirect"] = list(redirect)
    return json.dumps(root, separators=(",", ":")).encode("ascii")


PARSER_IDS = [
    "brigadier:bool", "brigadier:float", "brigadier:double", "brigadier:integer",
    "brigadier:long", "brigadier:string", "minecraft:entity", "minecraft:game_profile",
    "minecraft:block_pos", "minecraft:column_pos", "minecraft:vec3", "minecraft:vec2",
    "minecraft:block_state", "minecraft:block_predicate", "minecraft:item_stack",
    "minecraft:item_predicate", "minecraft:color", "minecraft:component",
    "minecraft:message", "minecraft:nbt_compound_tag", "minecraft:nbt_tag",
    "minecraft:nbt_path", "minecraft:objective", "minecraft:objective_criteria",
    "minecraft:operation", "minecraft:particle", "minecraft:angle", "minecraft:rotation",
    "minecraft:scoreboard_slot", "minecraft:score_holder", "minecraft:swizzle",
    "minecraft:team", "minecraft:item_slot", "minecraft:resource_location",
    "minecraft:function", "minecraft:entity_anchor", "minecraft:int_range",
    "minecraft:float_range", "minecraft:dimension", "minecraft:gamemode",
    "minecraft:time", "minecraft:resource_or_tag", "minecraft:resource_or_tag_key",
    "minecraft:resource", "minecraft:resource_key", "minecraft:template_mirror",
    "minecraft:template_rotation", "minecraft:heightmap", "minecraft:uuid",
]


def parser_ids_text():
    rows = sorted((name.encode("ascii"), i) for i, name in enumerate(PARSER_IDS))
    return b"".join(name + b"=" + str(i).encode() + b"\n" for name, i in rows)


def entity_types_text(entities):
    names = sorted(("minecraft:" + e["name"]).encode("ascii") for e in entities)
    return b"".join(n + b"\n" for n in names)


PERMISSION_LEVELS = b"gamemode=2\nsay=2\nteleport=2\ntime=2\ntp=2\n"

BLOCK_ENTITIES = [
    ("furnace", 0), ("chest", 0), ("trapped_chest", 0), ("ender_chest", 0),
    ("jukebox", 0), ("dispenser", 0), ("dropper", 0), ("sign", 1),
    ("hanging_sign", 1), ("mob_spawner", 2), ("piston", 1), ("brewing_stand", 0),
    ("enchanting_table", 0), ("end_portal", 0), ("beacon", 1), ("skull", 1),
    ("daylight_detector", 0), ("hopper", 0), ("comparator", 0), ("banner", 1),
    ("structure_block", 1), ("end_gateway", 1), ("command_block", 0),
    ("shulker_box", 0), ("bed", 0), ("conduit", 1), ("barrel", 0), ("smoker", 0),
    ("blast_furnace", 0), ("lectern", 1), ("bell", 0), ("jigsaw", 1),
    ("campfire", 1), ("beehive", 0), ("sculk_sensor", 0),
    ("calibrated_sculk_sensor", 0), ("sculk_catalyst", 0), ("sculk_shrieker", 0),
    ("chiseled_bookshelf", 1), ("brushable_block", 3), ("decorated_pot", 1),
]


def block_entity_text():
    return b"".join(("%s:%d\n" % row).encode("ascii") for row in BLOCK_ENTITIES)
