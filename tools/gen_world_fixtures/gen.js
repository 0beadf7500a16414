// Writes the world-storage test fixtures under tests/world/data/ with
// third-party writers: prismarine-nbt for NBT, Node's zlib for gzip and zlib,
// lz4-java (Debian's liblz4-java) for LZ4Block, and a small saved world
// (saved/, described by saved.json) for the world source, the write-back and
// the interop round trip. Run by hand:
//   npm ci --ignore-scripts && node gen.js
// The C++ tests check these files, so a change here means a change there.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const nbt = require('prismarine-nbt');

const out = path.join(__dirname, '..', '..', 'tests', 'world', 'data');
fs.mkdirSync(out, { recursive: true });
const tag = (type, value) => ({ type, value });
const long = (hi, lo) => tag('long', [hi, lo]);

// A chunk in the 1.18+ layout: one section of stone over air, one of air.
const palette = (names) => tag('list', { type: 'compound', value: names.map((n) => ({ Name: tag('string', n) })) });
const chunkNew = {
  type: 'compound', name: '', value: {
    DataVersion: tag('int', 3465),
    xPos: tag('int', 0), yPos: tag('int', -4), zPos: tag('int', 0),
    Status: tag('string', 'minecraft:full'),
    LastUpdate: long(0, 1234),
    sections: tag('list', { type: 'compound', value: [
      {
        Y: tag('byte', -4),
        block_states: tag('compound', {
          palette: palette(['minecraft:air', 'minecraft:stone']),
          data: tag('longArray', Array.from({ length: 256 }, (_, i) => (i < 16 ? [0x11111111, 0x11111111] : [0, 0]))),
        }),
        biomes: tag('compound', { palette: tag('list', { type: 'string', value: ['minecraft:plains'] }) }),
        BlockLight: tag('byteArray', new Array(2048).fill(0)),
      },
      {
        Y: tag('byte', -3),
        block_states: tag('compound', { palette: palette(['minecraft:air']) }),
        biomes: tag('compound', { palette: tag('list', { type: 'string', value: ['minecraft:plains'] }) }),
      },
    ] }),
    block_entities: tag('list', { type: 'compound', value: [{
      id: tag('string', 'minecraft:sign'), x: tag('int', 1), y: tag('int', -60), z: tag('int', 2),
      keepPacked: tag('byte', 0),
    }] }),
    Heightmaps: tag('compound', { MOTION_BLOCKING: tag('longArray', new Array(37).fill([0, 5])) }),
    structures: tag('compound', {}),
    empty: tag('list', { type: 'end', value: [] }),
    ratio: tag('float', 1.5), scale: tag('double', -0.25), flags: tag('intArray', [1, -1, 65536]),
    short: tag('short', -300),
  },
};

// The older layout: everything under "Level".
const chunkOld = {
  type: 'compound', name: '', value: {
    DataVersion: tag('int', 1976),
    Level: tag('compound', {
      xPos: tag('int', 5), zPos: tag('int', -3),
      Sections: tag('list', { type: 'compound', value: [{
        Y: tag('byte', 0),
        Palette: palette(['minecraft:air', 'minecraft:dirt']),
        BlockStates: tag('longArray', new Array(256).fill([0, 1])),
      }] }),
    }),
  },
};

const level = {
  type: 'compound', name: '', value: {
    Data: tag('compound', {
      LevelName: tag('string', 'fixture'),
      Time: long(0, 123456), DayTime: long(0, 6000),
      SpawnX: tag('int', 8), SpawnY: tag('int', -60), SpawnZ: tag('int', 8),
      version: tag('int', 19133),
    }),
  },
};

const newBytes = nbt.writeUncompressed(chunkNew, 'big');
const oldBytes = nbt.writeUncompressed(chunkOld, 'big');
fs.writeFileSync(path.join(out, 'chunk_new.nbt'), newBytes);
fs.writeFileSync(path.join(out, 'chunk_old.nbt'), oldBytes);
fs.writeFileSync(path.join(out, 'level.dat'), zlib.gzipSync(nbt.writeUncompressed(level, 'big')));

// LZ4Block through lz4-java.
const jar = '/usr/share/java/lz4-java.jar';
const tmp = fs.mkdtempSync('/tmp/lz4fix-');
execFileSync('javac', ['-cp', jar, '-d', tmp, path.join(__dirname, 'Lz4BlockWrite.java')]);
const lz4Path = path.join(tmp, 'chunk.lz4');
execFileSync('java', ['-cp', `${jar}:${tmp}`, 'Lz4BlockWrite', path.join(out, 'chunk_new.nbt'), lz4Path]);
const lz4Bytes = fs.readFileSync(lz4Path);

// A region with chunk_new at (0,0) gzip, (1,0) zlib, (2,0) none, (3,0)
// external zlib (c.3.0.mcc), (4,0) LZ4Block, and chunk_old at (0,1) zlib.
const records = [
  [0, 0, 1, zlib.gzipSync(newBytes)],
  [1, 0, 2, zlib.deflateSync(newBytes)],
  [2, 0, 3, newBytes],
  [3, 0, 0x82, Buffer.alloc(0)],
  [4, 0, 4, lz4Bytes],
  [0, 1, 2, zlib.deflateSync(oldBytes)],
];
const region = regionOf(records);
fs.mkdirSync(path.join(out, 'region'), { recursive: true });
fs.writeFileSync(path.join(out, 'region', 'r.0.0.mca'), region);
fs.writeFileSync(path.join(out, 'region', 'c.3.0.mcc'), zlib.deflateSync(newBytes));

// Damaged copies.
const badEntry = Buffer.from(region);
badEntry.writeUInt32BE(1 * 256 + 1, 5 * 4);
fs.writeFileSync(path.join(out, 'bad_entry.mca'), badEntry);
fs.writeFileSync(path.join(out, 'truncated.mca'), region.subarray(0, 8000));
const badSum = Buffer.from(lz4Bytes);
badSum[17] ^= 0xff;
fs.writeFileSync(path.join(out, 'bad_checksum.lz4block'), badSum);
fs.writeFileSync(path.join(out, 'chunk_new.lz4block'), lz4Bytes);
fs.writeFileSync(path.join(out, 'chunk_new_cut.nbt'), newBytes.subarray(0, newBytes.length - 7));

// ---- A saved world for the world source, the write-back and the interop
// round trip: tests/world/data/saved/ (level.dat, region files, an external
// chunk). Block indices follow blockIndex() below; tests/interop recomputes
// them from saved.json, which lists every chunk's sections and palettes.
const savedDir = path.join(out, 'saved');
fs.rmSync(savedDir, { recursive: true, force: true });
fs.mkdirSync(path.join(savedDir, 'region'), { recursive: true });

// Palette index of block k (y * 256 + z * 16 + x) of section y, palette n.
const blockIndex = (k, y, n) => (k * 31 + (y + 64) * 7 + (k >> 8) * 3) % n;
const toLong = (v) => [Number(BigInt.asIntN(32, v >> 32n)), Number(BigInt.asIntN(32, v & 0xffffffffn))];
function pack(values, b, spanning) {
  const per = Math.floor(64 / b);
  const count = spanning ? Math.ceil((values.length * b) / 64) : Math.ceil(values.length / per);
  const longs = new Array(count).fill(0n);
  values.forEach((v, k) => {
    const start = spanning ? k * b : Math.floor(k / per) * 64 + (k % per) * b;
    for (let i = 0; i < b; i++) {
      if ((v >> i) & 1) longs[Math.floor((start + i) / 64)] |= 1n << BigInt((start + i) % 64);
    }
  });
  return tag('longArray', longs.map(toLong));
}
const bitsFor = (n, min) => Math.max(min, Math.ceil(Math.log2(n)));
// "name[k=v,...]" -> palette compound.
function entry(text) {
  const br = text.indexOf('[');
  const value = { Name: tag('string', br < 0 ? text : text.slice(0, br)) };
  if (br >= 0) {
    const props = {};
    for (const pair of text.slice(br + 1, -1).split(',')) {
      const [k, v] = pair.split('=');
      props[k] = tag('string', v);
    }
    value.Properties = tag('compound', props);
  }
  return value;
}
const light = (seed) => tag('byteArray', Array.from({ length: 2048 }, (_, i) => ((i * seed + 7) & 0xff) - 128));

function section(y, palette, { legacy = false, spanning = false, biomes = null, sky = 0, blockLight = 0 } = {}) {
  const n = palette.length;
  const value = { Y: tag('byte', y) };
  const indices = Array.from({ length: 4096 }, (_, k) => blockIndex(k, y, n));
  const list = tag('list', { type: 'compound', value: palette.map(entry) });
  const data = n > 1 ? pack(indices, bitsFor(n, 4), spanning) : null;
  if (legacy) {
    value.Palette = list;
    if (data) value.BlockStates = data;
  } else {
    value.block_states = tag('compound', data ? { palette: list, data } : { palette: list });
  }
  if (biomes) {
    const bi = Array.from({ length: 64 }, (_, k) => (k * 5 + y) % biomes.length);
    const b = { palette: tag('list', { type: 'string', value: biomes }) };
    if (biomes.length > 1) b.data = pack(bi, bitsFor(biomes.length, 1), false);
    value.biomes = tag('compound', b);
  }
  if (sky) value.SkyLight = light(sky);
  if (blockLight) value.BlockLight = light(blockLight);
  return value;
}

const rich = ['minecraft:stone', 'examplemod:widget[color=blue]', 'minecraft:oak_log[axis=z]', 'minecraft:glass',
  'minecraft:air'];
const twenty = ['stone', 'granite', 'diorite', 'andesite', 'dirt', 'coarse_dirt', 'cobblestone', 'oak_planks',
  'spruce_planks', 'sand', 'red_sand', 'gravel', 'gold_ore', 'iron_ore', 'coal_ore', 'oak_log[axis=y]',
  'glass', 'bricks', 'bookshelf', 'obsidian'].map((n) => 'minecraft:' + n);
const colours = ['white', 'orange', 'magenta', 'light_blue', 'yellow', 'lime', 'pink', 'gray', 'light_gray', 'cyan',
  'purple', 'blue', 'brown', 'green', 'red', 'black'];
const thirtyThree = [...colours.map((c) => `minecraft:${c}_wool`), ...colours.map((c) => `minecraft:${c}_concrete`),
  'minecraft:stone'];
const seventeen = thirtyThree.slice(0, 17);

function modernChunk(x, z, sections, extra = {}) {
  return {
    type: 'compound', name: '', value: {
      DataVersion: tag('int', 3465), xPos: tag('int', x), yPos: tag('int', -4), zPos: tag('int', z),
      Status: tag('string', 'minecraft:full'), LastUpdate: long(0, 99), InhabitedTime: long(0, 5),
      sections: tag('list', { type: 'compound', value: sections }),
      Heightmaps: tag('compound', { MOTION_BLOCKING: tag('longArray', new Array(37).fill([0, 3])) }),
      structures: tag('compound', { References: tag('compound', {}), starts: tag('compound', {}) }),
      PostProcessing: tag('list', { type: 'list', value: [{ type: 'short', value: [1, 2] }, { type: 'end', value: [] }] }),
      ...extra,
    },
  };
}
function legacyChunk(x, z, version, sections) {
  const level = {
    xPos: tag('int', x), zPos: tag('int', z), Status: tag('string', 'full'), isLightOn: tag('byte', 1),
    Sections: tag('list', { type: 'compound', value: sections }),
    Biomes: tag('intArray', new Array(1024).fill(1)),
  };
  return { type: 'compound', name: '', value: { DataVersion: tag('int', version), Level: tag('compound', level) } };
}

const chunks = [
  // The chunk the round trip edits: a block unknown to 1.20.1 in section 0,
  // light, a chest, and sections at Y -5 (light only) and 30.
  { x: 0, z: 0, type: 2, file: 'r.0.0.mca', layout: 'modern', nbt: modernChunk(0, 0, [
    section(-5, ['minecraft:air'], { sky: 0 }),
    ...[-4, -3, -2, -1, 0, 1].map((y) => section(y, rich, { biomes: ['minecraft:desert', 'minecraft:forest'], sky: 3 + y + 8, blockLight: y === 0 ? 5 : 0 })),
    section(30, ['minecraft:stone'], { sky: 11 }),
  ], {
    isLightOn: tag('byte', 1),
    block_entities: tag('list', { type: 'compound', value: [{
      id: tag('string', 'minecraft:chest'), x: tag('int', 2), y: tag('int', 20), z: tag('int', 3), keepPacked: tag('byte', 0),
      Items: tag('list', { type: 'end', value: [] }),
    }] }),
  }) },
  { x: 1, z: 0, type: 1, file: 'r.0.0.mca', layout: 'modern', nbt: modernChunk(1, 0, [section(-4, twenty), section(-3, twenty)]) },
  { x: 2, z: 0, type: 3, file: 'r.0.0.mca', layout: 'modern', nbt: modernChunk(2, 0, [section(2, rich)]) },
  { x: 3, z: 0, type: 4, file: 'r.0.0.mca', layout: 'modern', nbt: modernChunk(3, 0, [section(-1, twenty)]) },
  { x: 4, z: 0, type: 0x82, file: 'r.0.0.mca', layout: 'modern', nbt: modernChunk(4, 0, [section(0, twenty), section(5, rich)]) },
  { x: 0, z: 1, type: 2, file: 'r.0.0.mca', layout: 'spanning',
    nbt: legacyChunk(0, 1, 2230, [section(1, thirtyThree, { legacy: true, spanning: true, sky: 9 })]) },
  { x: 1, z: 1, type: 2, file: 'r.0.0.mca', layout: 'aligned',
    nbt: legacyChunk(1, 1, 2586, [section(0, seventeen, { legacy: true })]) },
  { x: -1, z: -1, type: 2, file: 'r.-1.-1.mca', layout: 'modern', nbt: modernChunk(-1, -1, [section(-4, rich)]) },
];

function compress(type, bytes) {
  switch (type & 0x7f) {
    case 1: return zlib.gzipSync(bytes);
    case 2: return zlib.deflateSync(bytes);
    case 3: return bytes;
    default: {
      const dir = fs.mkdtempSync('/tmp/lz4saved-');
      execFileSync('javac', ['-cp', jar, '-d', dir, path.join(__dirname, 'Lz4BlockWrite.java')]);
      const src = path.join(dir, 'in.nbt');
      fs.writeFileSync(src, bytes);
      execFileSync('java', ['-cp', `${jar}:${dir}`, 'Lz4BlockWrite', src, path.join(dir, 'out.lz4')]);
      const res = fs.readFileSync(path.join(dir, 'out.lz4'));
      fs.rmSync(dir, { recursive: true });
      return res;
    }
  }
}

// One region file from [x, z, type, data] records, each in its own sectors.
function regionOf(records) {
  const parts = [Buffer.alloc(8192)];
  let next = 2;
  for (const [x, z, type, data] of records) {
    const body = type & 0x80 ? Buffer.alloc(0) : data;
    const need = Math.ceil((body.length + 5) / 4096);
    const rec = Buffer.alloc(need * 4096);
    rec.writeUInt32BE(body.length + 1, 0);
    rec[4] = type;
    body.copy(rec, 5);
    const e = (x & 31) + (z & 31) * 32;
    parts[0].writeUInt32BE(next * 256 + need, e * 4);
    parts[0].writeUInt32BE(1700000000 + e, 4096 + e * 4);
    parts.push(rec);
    next += need;
  }
  return Buffer.concat(parts);
}

const byFile = {};
const manifest = { spawn: [8, 17, 8], time: 250000, dayTime: 13000, chunks: [] };
for (const c of chunks) {
  const raw = nbt.writeUncompressed(c.nbt, 'big');
  const data = compress(c.type, raw);
  if (c.type & 0x80) fs.writeFileSync(path.join(savedDir, 'region', `c.${c.x}.${c.z}.mcc`), data);
  (byFile[c.file] = byFile[c.file] || []).push([c.x, c.z, c.type, data]);
  const root = c.layout === 'modern' ? c.nbt.value : c.nbt.value.Level.value;
  const secs = (root.sections || root.Sections).value.value;
  manifest.chunks.push({
    x: c.x, z: c.z, compression: c.type, layout: c.layout,
    sections: secs.filter((s) => s.block_states || s.Palette).map((s) => ({
      y: s.Y.value,
      palette: (s.block_states ? s.block_states.value.palette : s.Palette).value.value.map((e) => {
        const props = e.Properties ? Object.entries(e.Properties.value).map(([k, v]) => `${k}=${v.value}`) : [];
        return e.Name.value + (props.length ? `[${props.join(',')}]` : '');
      }),
    })),
  });
}
for (const [file, records] of Object.entries(byFile)) fs.writeFileSync(path.join(savedDir, 'region', file), regionOf(records));

const savedLevel = {
  type: 'compound', name: '', value: {
    Data: tag('compound', {
      LevelName: tag('string', 'saved fixture'), version: tag('int', 19133), DataVersion: tag('int', 3465),
      SpawnX: tag('int', 8), SpawnY: tag('int', 17), SpawnZ: tag('int', 8), SpawnAngle: tag('float', 0),
      Time: long(0, 250000), DayTime: long(0, 13000), LastPlayed: long(400, 12345),
      GameRules: tag('compound', { doDaylightCycle: tag('string', 'true'), randomTickSpeed: tag('string', '3') }),
      BorderSize: tag('double', 59999968), hardcore: tag('byte', 0), GameType: tag('int', 1),
      WorldGenSettings: tag('compound', { seed: long(-5, 77), generate_features: tag('byte', 1) }),
      ServerBrands: tag('list', { type: 'string', value: ['vanilla'] }),
    }),
  },
};
fs.writeFileSync(path.join(savedDir, 'level.dat'), zlib.gzipSync(nbt.writeUncompressed(savedLevel, 'big')));
fs.writeFileSync(path.join(out, 'saved.json'), JSON.stringify(manifest, null, 1) + '\n');

fs.rmSync(tmp, { recursive: true });
console.log('fixtures written to', out);
