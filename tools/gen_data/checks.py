"""Checks of the generated data against the figures the server relies on.
Any mismatch raises CheckError and stops the generator."""

import semantic
import schema_compiler

# protocol: (schema bytes or None when open, tables from, login, play, configuration)
SCHEMA_FIGURES = {
    47: (9795, 7605, (2, 4), (26, 74), (0, 0)),
    340: (11393, 9125, (2, 4), (33, 80), (0, 0)),
    498: (16194, 13758, (3, 5), (46, 93), (0, 0)),
    578: (16247, 13811, (3, 5), (46, 93), (0, 0)),
    735: (16521, 14085, (3, 5), (47, 92), (0, 0)),
    736: (16521, 14085, (3, 5), (47, 92), (0, 0)),
    754: (16459, 14017, (3, 5), (48, 92), (0, 0)),
    755: (17357, 14849, (3, 5), (48, 103), (0, 0)),
    756: (17422, 14914, (3, 5), (48, 103), (0, 0)),
    757: (17740, 15226, (3, 5), (48, 104), (0, 0)),
    758: (17740, 15226, (3, 5), (48, 104), (0, 0)),
    759: (18029, 15497, (3, 5), (50, 105), (0, 0)),
    760: (18732, 16176, (3, 5), (51, 108), (0, 0)),
    761: (18622, 16072, (3, 5), (51, 107), (0, 0)),
    762: (19145, 16571, (3, 5), (51, 111), (0, 0)),
    763: (19099, 16525, (3, 5), (51, 111), (0, 0)),
    764: (19887, 17187, (4, 5), (54, 113), (6, 9)),
    767: (None, None, (5, 6), (58, 124), (10, 17)),
    769: (None, None, (5, 6), (62, 131), (10, 17)),
    770: (None, None, (5, 6), (64, 131), (10, 17)),
    772: (None, None, (5, 6), (66, 134), (9, 19)),
    774: (None, None, (5, 6), (66, 139), (10, 20)),
    775: (None, None, (5, 6), (69, 141), (10, 20)),
}

# protocol: (blocks, states, items, entity types, biomes, blob bytes)
REGISTRY_FIGURES = {
    47: (198, 3168, 2268, 58, 62, 32494),
    340: (254, 4096, 2268, 110, 62, 36843),
    498: (676, 11271, 877, 102, 75, 72047),
    578: (680, 11337, 884, 103, 75, 72477),
    735: (763, 17104, 975, 107, 79, 81766),
    736: (763, 17104, 975, 107, 79, 81766),
    754: (763, 17112, 976, 108, 79, 81890),
    755: (898, 20342, 1100, 113, 81, 99293),
    756: (898, 20342, 1100, 113, 81, 99293),
    757: (898, 20342, 1101, 113, 61, 94821),
    758: (898, 20342, 1101, 113, 61, 94821),
    759: (933, 21448, 1152, 118, 63, 103084),
    760: (933, 21448, 1152, 118, 63, 103084),
    761: (972, 23232, 1186, 119, 63, 108614),
    762: (998, 23725, 1228, 124, 63, 112340),
    763: (1003, 24135, 1255, 124, 64, 113712),
    764: (1003, 24276, 1255, 124, 64, 113956),
    767: (1060, 26684, 1333, 130, 64, 121736),
    769: (1095, 27866, 1385, 149, 65, 126495),
    770: (1104, 27914, 1396, 150, 65, 127293),
    772: (1105, 27946, 1416, 151, 65, 127918),
    774: (1166, 29671, 1505, 157, 65, 137092),
    775: (1168, 29873, 1506, 157, 65, 137295),
}

SHARED_763 = [
    ("slot", ()), ("vec3i16", ()), ("packedChunkPos", ()), ("command_node", ()),
    ("vec3f64", ()), ("chunkBlockEntity", ()), ("particleData", (("compareTo", 17),)),
    ("previousMessages", ()), ("game_profile", ()), ("chat_session", ()),
    ("particleData", (("compareTo", 31),)), ("particle", ()), ("vec3f", ()), ("vec4f", ()),
    ("entityMetadataItem", (("compareTo", 30),)), ("entityMetadata", ()),
    ("ItemSoundEvent", ()), ("ingredient", ()), ("minecraft_simple_recipe_format", ()),
    ("minecraft_smelting_format", ()), ("tags", ()),
]

TABLE_STARTS_763 = [16525, 18055, 18055, 18067, 18079, 18097, 18127, 18433, 19099, 19099]
COUNTS_763 = [255, 0, 2, 2, 3, 5, 51, 111, 0, 0]

SET_PROTOCOL_763 = (
    bytes([0x04, 0x44, 0x01])
    + b"\x01\x0fprotocolVersion\x00\x02\x0b\x00"
    + b"\x01\x0aserverHost\x00\x07\x0b\x00"
    + b"\x01\x0aserverPort\x00\x02\x02\x00"
    + b"\x01\x09nextState\x00\x02\x0b\x00")

ITEM_STACK_763 = (
    bytes([0x04, 0x43, 0x01]) + b"\x01\x07present\x01\x02\x0a\x00"
    + b"\x01\x00\x00\x0c\x00\x02" + b"\x00\x01\x03" + b"\x01\x29\x04\x27"
    + b"\x01\x06itemId\x00\x02\x0b\x00" + b"\x01\x09itemCount\x00\x02\x01\x00"
    + b"\x01\x07nbtData\x00\x10\x02" + b"\x01\x03")

BIOMES_763 = (
    "badlands bamboo_jungle basalt_deltas beach birch_forest cherry_grove cold_ocean "
    "crimson_forest dark_forest deep_cold_ocean deep_dark deep_frozen_ocean "
    "deep_lukewarm_ocean deep_ocean desert dripstone_caves end_barrens end_highlands "
    "end_midlands eroded_badlands flower_forest forest frozen_ocean frozen_peaks "
    "frozen_river grove ice_spikes jagged_peaks jungle lukewarm_ocean lush_caves "
    "mangrove_swamp meadow mushroom_fields nether_wastes ocean old_growth_birch_forest "
    "old_growth_pine_taiga old_growth_spruce_taiga plains river savanna savanna_plateau "
    "small_end_islands snowy_beach snowy_plains snowy_slopes snowy_taiga soul_sand_valley "
    "sparse_jungle stony_peaks stony_shore sunflower_plains swamp taiga the_end the_void "
    "warm_ocean warped_forest windswept_forest windswept_gravelly_hills windswept_hills "
    "windswept_savanna wooded_badlands").split()

CODEC_REGISTRIES = [
    ("minecraft:trim_pattern", 16), ("minecraft:trim_material", 10),
    ("minecraft:chat_type", 7), ("minecraft:dimension_type", 4),
    ("minecraft:damage_type", 44), ("minecraft:worldgen/biome", 64),
]


class CheckError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckError(what)


def check_schemas(versions, blobs):
    for v in versions:
        proto = v["protocol"]
        size, tables_from, login, play, config = SCHEMA_FIGURES[proto]
        info = v["schema"]["info"]
        blob = v["schema"]["blob"]
        counts = info["counts"]
        expect(counts[0] == 255 and counts[1] == 0 and counts[2:4] == [2, 2],
               "%d: handshake/status tables %r" % (proto, counts[:4]))
        expect(tuple(counts[4:6]) == login, "%d: login tables %r" % (proto, counts[4:6]))
        expect(tuple(counts[6:8]) == play, "%d: play tables %r" % (proto, counts[6:8]))
        expect(tuple(counts[8:10]) == config, "%d: config tables %r" % (proto, counts[8:10]))
        if size is not None:
            expect(len(blob) == size, "%d: schema blob %d bytes, want %d" % (proto, len(blob), size))
            expect(info["tables_at"] == tables_from, "%d: tables at %d" % (proto, info["tables_at"]))
        for idx, _, _, _, wid, lo, hi in semantic.SEMANTIC:
            present = v["wire_ids"][idx] >= 0
            expect(present == (lo <= proto <= hi),
                   "%d: semantic index %d presence %s" % (proto, idx, present))
    v763 = [v for v in versions if v["protocol"] == 763][0]
    info = v763["schema"]["info"]
    blob = v763["schema"]["blob"]
    expect(info["programs"] == 197, "763: %d programs" % info["programs"])
    expect(info["first_packet_program"] == 2735, "763: first packet program")
    expect(info["names_at"] == 13925, "763: names at %d" % info["names_at"])
    expect(info["table_starts"] == TABLE_STARTS_763, "763: table starts")
    expect(info["counts"] == COUNTS_763, "763: table counts")
    expect(info["shared"] == SHARED_763, "763: shared types %r" % info["shared"])
    expect(blob[2735:2735 + len(SET_PROTOCOL_763)] == SET_PROTOCOL_763, "763: set_protocol")
    expect(blob[8:8 + len(ITEM_STACK_763)] == ITEM_STACK_763, "763: item stack")
    expect(len(ITEM_STACK_763) == 70, "item stack example length")
    for idx, _, _, _, wid, _, _ in semantic.SEMANTIC:
        want = -1 if wid is None else wid
        expect(v763["wire_ids"][idx] == want, "763: wire id of %d" % idx)
    # 757 and 758: same layout, 2 bytes apart
    b757 = [v for v in versions if v["protocol"] == 757][0]["schema"]["blob"]
    b758 = [v for v in versions if v["protocol"] == 758][0]["schema"]["blob"]
    expect(len(b757) == len(b758) and sum(x != y for x, y in zip(b757, b758)) == 2,
           "757/758 differ in other than 2 bytes")


def num(blob, at):
    return (blob[at] << 21) | (blob[at + 1] << 14) | (blob[at + 2] << 7) | blob[at + 3]


def pool(blob, off):
    end = blob.index(0, off)
    return blob[off:end].decode("ascii")


def check_registries(reg_of, blobs):
    for proto, (blocks, states, items, ents, biomes, size) in REGISTRY_FIGURES.items():
        info = reg_of[proto]["info"]
        got = (info["blocks"], info["states"], info["items"], info["entities"], info["biomes"],
               len(reg_of[proto]["blob"]))
        expect(got == (blocks, states, items, ents, biomes, size),
               "%d: registry figures %r" % (proto, got))
    expect(len(blobs) == 19, "%d distinct registry blobs" % len(blobs))
    r = reg_of[763]["blob"]
    expect(reg_of[763]["info"]["solid"] == 778, "763: solid blocks")
    nblocks, table = num(r, 4), num(r, 12)
    found = {}
    for i in range(nblocks):
        rec = table + 32 * i
        found[pool(r, num(r, rec))] = (num(r, rec + 4), num(r, rec + 8), num(r, rec + 12),
                                        num(r, rec + 24))
    expect(found["air"][:3] == (0, 0, 0), "763: air")
    expect(found["bedrock"][3] == 0xFFFFFFF, "763: bedrock unbreakable")
    expect(found["stone"][3] == 1500, "763: stone hardness")
    expect(found["dirt"][3] == 500, "763: dirt hardness")
    expect(found["grass_block"][1] - found["grass_block"][0] == 1, "763: grass_block states")
    expect(found["grass_block"][2] == found["grass_block"][0] + 1, "763: grass_block default")
    ents_at, nents = num(r, 28), num(r, 24)
    ent = {pool(r, num(r, ents_at + 20 * i)): num(r, ents_at + 20 * i + 16) for i in range(nents)}
    expect(ent["item"] == 54 and ent["player"] == 122, "763: entity ids")
    bio_at, nbio = num(r, 36), num(r, 32)
    bio = {pool(r, num(r, bio_at + 16 * i)): num(r, bio_at + 16 * i + 12) for i in range(nbio)}
    expect(bio["plains"] == 39, "763: plains")
    expect(sorted(bio, key=bio.get) == BIOMES_763, "763: biome order")


def check_embedded(emb):
    c = emb["codec"]
    expect(len(c) == 39164, "codec %d bytes" % len(c))
    expect(c[:6] == b"\x0a\x00\x00\x0a\x00\x16" and c[6:28] == b"minecraft:trim_pattern",
           "codec start")
    at = 3
    for name, count in CODEC_REGISTRIES:
        head = b"\x0a" + len(name).to_bytes(2, "big") + name.encode()
        expect(c.find(head, at) == at, "codec child %s out of order" % name)
        at = c.index(b"\x09\x00\x05value\x0a", at) + 9
        expect(int.from_bytes(c[at:at + 4], "big") == count, "codec %s entries" % name)
        if name != CODEC_REGISTRIES[-1][0]:
            nxt = CODEC_REGISTRIES[[n for n, _ in CODEC_REGISTRIES].index(name) + 1][0]
            at = c.index(b"\x0a" + len(nxt).to_bytes(2, "big") + nxt.encode(), at)
    for i, b in enumerate(BIOMES_763):
        key = b"\x08\x00\x04name\x00" + bytes([len("minecraft:" + b)]) + b"minecraft:" + b.encode()
        pos = c.index(key, c.index(b"minecraft:worldgen/biome"))
        idat = pos + len(key)
        expect(c[idat:idat + 5] == b"\x03\x00\x02id"
               and int.from_bytes(c[idat + 5:idat + 9], "big") == i,
               "codec biome id of " + b)
    expect(len(emb["command_tree"]) == 2181, "command tree %d" % len(emb["command_tree"]))
    expect(len(emb["parser_ids"]) == 1137, "parser ids %d" % len(emb["parser_ids"]))
    expect(len(emb["entity_types"]) == 2448, "entity types %d" % len(emb["entity_types"]))
    expect(emb["entity_types"].count(b"\n") == 124, "entity type lines")
    expect(len(emb["block_entities"]) == 530, "block entities %d" % len(emb["block_entities"]))
    expect(len(emb["permission_levels"]) == 40, "permission levels")
