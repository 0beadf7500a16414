// Writes the world-storage test fixtures under tests/world/data/ with
// third-party writers: prismarine-nbt for NBT, Node's zlib for gzip and zlib,
// lz4-java (Debian's liblz4-java) for LZ4Block. Run by hand:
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
const sectors = [Buffer.alloc(8192)];
let next = 2;
for (const [x, z, type, data] of records) {
  const need = Math.ceil((data.length + 5) / 4096);
  const rec = Buffer.alloc(need * 4096);
  rec.writeUInt32BE(data.length + 1, 0);
  rec[4] = type;
  data.copy(rec, 5);
  const entry = (x & 31) + (z & 31) * 32;
  sectors[0].writeUInt32BE(next * 256 + need, entry * 4);
  sectors[0].writeUInt32BE(1700000000 + entry, 4096 + entry * 4);
  sectors.push(rec);
  next += need;
}
const region = Buffer.concat(sectors);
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
fs.rmSync(tmp, { recursive: true });
console.log('fixtures written to', out);
