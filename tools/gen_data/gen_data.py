#!/usr/bin/env python3
"""Generates the game data that the server embeds: packet schema blobs and
registry blobs for 23 protocol versions, the 1.20.1 login registry codec,
command data and block-entity table, plus the C++ sources that hold them.

Reads only data/dataPaths.json and data/pc/*/*.json of the pinned game data
package (install it first: `npm ci --ignore-scripts` in this folder). Run from
anywhere: `python3 tools/gen_data/gen_data.py`. Every figure that the server
relies on is checked; any mismatch stops the run before a file is written.
"""

import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import cpp_emit  # noqa: E402
import embedded  # noqa: E402
import registry_builder  # noqa: E402
import schema_compiler  # noqa: E402
import semantic  # noqa: E402
import checks  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PACKAGE_DATA = os.path.join(HERE, "node_modules", "minecraft-data", "minecraft-data", "data")

# protocol, data key, name, flags, generation
CATALOGUE = [
    (47, "1.8", "1.8.9", 0x1, 1),
    (340, "1.12.2", "1.12.2", 0x3, 2),
    (498, "1.14.4", "1.14.4", 0xf, 3),
    (578, "1.15.2", "1.15.2", 0xf, 3),
    (735, "1.16", "1.16", 0xf, 3),
    (736, "1.16.1", "1.16.1", 0xf, 3),
    (754, "1.16.5", "1.16.5", 0xf, 3),
    (755, "1.17", "1.17", 0xf, 3),
    (756, "1.17.1", "1.17.1", 0xf, 3),
    (757, "1.18", "1.18", 0x208f, 4),
    (758, "1.18.2", "1.18.2", 0x208f, 4),
    (759, "1.19", "1.19", 0x20bf, 4),
    (760, "1.19.2", "1.19.2", 0x20bf, 4),
    (761, "1.19.3", "1.19.3", 0x20bf, 4),
    (762, "1.19.4", "1.19.4", 0x20bf, 4),
    (763, "1.20.1", "1.20.1", 0xbf, 4),
    (764, "1.20.2", "1.20.2", 0x7df, 4),
    (767, "1.21.1", "1.21.1", 0x7df, 4),
    (769, "1.21.4", "1.21.4", 0x7df, 4),
    (770, "1.21.5", "1.21.5", 0xfdf, 4),
    (772, "1.21.8", "1.21.8", 0xfdf, 4),
    (774, "1.21.11", "1.21.11", 0xfdf, 4),
    (775, "26.1", "26.1", 0x1fdf, 4),
]


def load_json(rel):
    with open(os.path.join(PACKAGE_DATA, rel), encoding="utf-8") as f:
        return json.load(f)


def folder_of(paths, key, what):
    return paths[key][what]


def compile_schemas(paths):
    """One blob per distinct protocol.json; returns (blobs, versions)."""
    blobs = {}  # blob bytes -> dict; versions with equal bytes share one
    versions = []
    for proto, key, name, flags, generation in CATALOGUE:
        folder = folder_of(paths, key, "protocol")
        data = load_json(folder + "/protocol.json")
        blob, info = schema_compiler.build_blob(
            data, fallback_first_segment=proto >= 774, nbt_anonymous=proto >= 764)
        if blob not in blobs:
            blobs[blob] = {"blob": blob, "info": info, "first": proto, "names": [],
                           "source": folder}
        entry = blobs[blob]
        entry["names"].append(name)
        versions.append({
            "protocol": proto, "name": name, "flags": flags, "generation": generation,
            "schema_folder": folder, "schema": entry,
            "wire_ids": wire_ids(proto, entry["info"]),
        })
    return blobs, versions


def wire_ids(proto, info):
    by_key = {}
    for key, pid, name in info["packets"]:
        by_key.setdefault(key, {})[name] = pid
    ids = [-1] * 128
    for idx, state, direction, names, _, _, _ in semantic.SEMANTIC:
        key = semantic.STATE_NUMBERS[state] * 2 + semantic.DIRECTION_NUMBERS[direction]
        for wire_name, lo, hi in names:
            if lo <= proto <= hi and wire_name in by_key.get(key, {}):
                ids[idx] = by_key[key][wire_name]
                break
    return ids


def build_registries(paths):
    blobs = {}  # blob bytes -> dict
    per_version = {}
    for proto, key, name, _, _ in CATALOGUE:
        src = tuple(folder_of(paths, key, w) for w in ("blocks", "items", "entities", "biomes"))
        blob, info = registry_builder.build_registry(
            load_json(src[0] + "/blocks.json"), load_json(src[1] + "/items.json"),
            load_json(src[2] + "/entities.json"), load_json(src[3] + "/biomes.json"))
        # versions whose data gives the same bytes share one blob
        if blob not in blobs:
            blobs[blob] = {"blob": blob, "info": info, "first": proto, "users": [],
                           "source": ",".join(sorted(set(src)))}
        blobs[blob]["users"].append(proto)
        per_version[proto] = blobs[blob]
    return blobs, per_version


def build_embedded(paths):
    key = "1.20.1"
    login = load_json(folder_of(paths, key, "loginPacket") + "/loginPacket.json")
    entities = load_json(folder_of(paths, key, "entities") + "/entities.json")
    return {
        "codec": embedded.login_codec(login),
        "codec_source": folder_of(paths, key, "loginPacket"),
        "command_tree": embedded.command_tree_json(),
        "parser_ids": embedded.parser_ids_text(),
        "entity_types": embedded.entity_types_text(entities),
        "entity_source": folder_of(paths, key, "entities"),
        "permission_levels": embedded.PERMISSION_LEVELS,
        "block_entities": embedded.block_entity_text(),
    }


def write_file(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    old = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            old = f.read()
    if old != data:
        with open(path, "wb") as f:
            f.write(data)


def main():
    paths = load_json("dataPaths.json")["pc"]
    schema_blobs, versions = compile_schemas(paths)
    reg_blobs, reg_of = build_registries(paths)
    emb = build_embedded(paths)

    checks.check_schemas(versions, schema_blobs)
    checks.check_registries(reg_of, reg_blobs)
    checks.check_embedded(emb)

    manifest = []

    def add(rel, data, source):
        write_file(rel, data)
        manifest.append((rel, len(data), hashlib.sha256(data).hexdigest(), source))

    for e in schema_blobs.values():
        add("data/blobs/schema_v%d.ksc" % e["first"], e["blob"], e["source"])
    for e in reg_blobs.values():
        add("data/blobs/registry_v%d.krg" % e["first"], e["blob"], e["source"])
    add("data/blobs/login_codec_v763.nbt", emb["codec"], emb["codec_source"])
    add("data/blobs/command_tree_v763.json", emb["command_tree"], "fixed")
    add("data/blobs/parser_ids_v763.txt", emb["parser_ids"], "fixed")
    add("data/blobs/entity_types_v763.txt", emb["entity_types"], emb["entity_source"])
    add("data/blobs/permission_levels_v763.txt", emb["permission_levels"], "fixed")
    add("data/blobs/block_entities_v763.txt", emb["block_entities"], "fixed")

    for rel, text in cpp_emit.emit_all(versions, schema_blobs, reg_blobs, reg_of, emb):
        write_file(rel, text)

    lines = ["# generated by tools/gen_data, do not edit", "# name\tbytes\tsha256\tsource"]
    lines += ["%s\t%d\t%s\t%s" % row for row in manifest]
    write_file("data/manifest.tsv", "\n".join(lines) + "\n")

    for v in versions:
        r = reg_of[v["protocol"]]
        print("%4d %-8s schema %6d bytes (%s)  registry %6d bytes" % (
            v["protocol"], v["name"], len(v["schema"]["blob"]), v["schema_folder"],
            len(r["blob"])))
    print("login codec %d, command tree %d, parser ids %d, entity types %d, block entities %d" % (
        len(emb["codec"]), len(emb["command_tree"]), len(emb["parser_ids"]),
        len(emb["entity_types"]), len(emb["block_entities"])))


if __name__ == "__main__":
    main()
