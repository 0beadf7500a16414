"""Builds a registry blob ("KRG1") from the block, item, entity and biome
lists of the game data package.

Every number is 4 bytes holding a 28-bit value as four 7-bit groups, most
significant first. Layout: 40-byte header, string pool (starting with one
NUL), block table (8 numbers per block), each block's property table with
its own value-name tables, item table (2 numbers), entity type table (5) and
biome table (4).
"""

UNBREAKABLE = 0xFFFFFFF
PROP_TYPES = {"bool": 0, "enum": 1, "int": 2}
NAMESPACE = "minecraft:"


class RegistryError(Exception):
    pass


def num(v):
    if v < 0 or v > 0xFFFFFFF:
        raise RegistryError("number out of range: %r" % v)
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])


def milli(x):
    return int(round(x * 1000))


def bare(name):
    return name[len(NAMESPACE):] if name.startswith(NAMESPACE) else name


class Pool:
    def __init__(self):
        self.data = bytearray(b"\x00")
        self.at = {}

    def add(self, text):
        if text is None:
            return 0
        if text not in self.at:
            self.at[text] = 40 + len(self.data)
            self.data += text.encode("ascii") + b"\x00"
        return self.at[text]


def block_flags(b):
    flags = 0
    if b.get("boundingBox") == "block":
        flags |= 1
    if b.get("transparent"):
        flags |= 2
    if b.get("diggable"):
        flags |= 4
    flags |= (int(b.get("emitLight") or 0) & 15) << 8
    return flags


def hardness(b):
    h = b.get("hardness")
    if h is None or h < 0:
        return UNBREAKABLE
    return milli(h)


def legacy_layout(blocks):
    """47 and 340: block with legacy id k owns states 16k..16k+15."""
    rows = []
    for b in sorted(blocks, key=lambda x: x["id"]):
        k = b["id"]
        rows.append((b, 16 * k, 16 * k + 15, 16 * k, []))
    state_count = (max(b["id"] for b in blocks) + 1) * 16
    return rows, state_count


def modern_layout(blocks):
    rows = []
    for b in sorted(blocks, key=lambda x: x["minStateId"]):
        rows.append((b, b["minStateId"], b["maxStateId"], b["defaultState"],
                     b.get("states") or []))
    state_count = max(b["maxStateId"] for b in blocks) + 1
    return rows, state_count


def build_registry(blocks, items, entities, biomes):
    legacy = "minStateId" not in blocks[0]
    rows, state_count = legacy_layout(blocks) if legacy else modern_layout(blocks)
    pool = Pool()
    # intern every string first so that the pool size is known
    for b, _, _, _, props in rows:
        pool.add(bare(b["name"]))
        for p in props:
            pool.add(p["name"])
            for v in p.get("values") or []:
                pool.add(str(v))
    item_count = max(i["id"] for i in items) + 1 if items else 0
    for i in items:
        pool.add(bare(i["name"]))
    for e in entities:
        pool.add(bare(e["name"]))
        pool.add(e.get("type"))
    for bi in biomes:
        pool.add(bare(bi["name"]))
        pool.add(bi.get("category"))

    block_table = 40 + len(pool.data)
    after_blocks = block_table + 32 * len(rows)
    # property tables and value-name tables, block by block
    prop_area = bytearray()
    prop_offsets = []
    for b, _, _, _, props in rows:
        if not props:
            prop_offsets.append(0)
            continue
        start = after_blocks + len(prop_area)
        prop_offsets.append(start)
        tables_at = start + 4 + 16 * len(props)
        table_bytes = bytearray()
        recs = bytearray(num(len(props)))
        for p in props:
            values = p.get("values")
            ptype = PROP_TYPES[p["type"]]
            count = p.get("num_values") or len(values or [])
            table_off = 0
            if values and ptype != 0:
                table_off = tables_at + len(table_bytes)
                for v in values:
                    table_bytes += num(pool.add(str(v)))
            recs += num(pool.add(p["name"])) + num(ptype) + num(count) + num(table_off)
        prop_area += recs + table_bytes

    item_table = after_blocks + len(prop_area)
    by_id = {i["id"]: i for i in items}
    item_bytes = bytearray()
    for k in range(item_count):
        i = by_id.get(k)
        if i is None:
            item_bytes += num(0) + num(0)
        else:
            item_bytes += num(pool.add(bare(i["name"]))) + num(i.get("stackSize") or 0)
    entity_table = item_table + len(item_bytes)
    ent_bytes = bytearray()
    for e in entities:
        ent_bytes += num(pool.add(bare(e["name"])))
        ent_bytes += num(milli(e.get("width") or 0)) + num(milli(e.get("height") or 0))
        ent_bytes += num(pool.add(e.get("type"))) + num(e["id"])
    biome_table = entity_table + len(ent_bytes)
    bio_bytes = bytearray()
    for bi in biomes:
        bio_bytes += num(pool.add(bare(bi["name"]))) + num(pool.add(bi.get("category")))
        bio_bytes += num(bi.get("color") or 0) + num(bi["id"])

    out = bytearray(b"KRG1")
    out += num(len(rows)) + num(state_count) + num(block_table)
    out += num(item_count) + num(item_table)
    out += num(len(entities)) + num(entity_table)
    out += num(len(biomes)) + num(biome_table)
    out += pool.data
    assert len(out) == block_table
    for (b, first, last, default, _), poff in zip(rows, prop_offsets):
        out += num(pool.add(bare(b["name"]))) + num(first) + num(last) + num(default)
        out += num(poff) + num(block_flags(b)) + num(hardness(b))
        out += num(b.get("stackSize") or 0)
    out += prop_area + item_bytes + ent_bytes + bio_bytes
    info = {
        "blocks": len(rows), "states": state_count, "items": item_count,
        "entities": len(entities), "biomes": len(biomes),
        "solid": sum(1 for r in rows if block_flags(r[0]) & 1),
    }
    return bytes(out), info
