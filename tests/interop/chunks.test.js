// Our map_chunk packets read back by independent readers: minecraft-protocol
// unframes and parses each packet as a 1.20.1 client does, prismarine-chunk
// loads its section data and light, and every block of the column must be
// the state the world and its edits put there. Heights, light masks and sky
// light are checked against values derived here from the expected blocks.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const mc = require('minecraft-protocol');
const registry = require('prismarine-registry')('1.20.1');
const Chunk = require('prismarine-chunk')(registry);
const { Vec3 } = require('vec3');
const { builtProgram } = require('./server');

const MIN_Y = -64;
const HEIGHT = 384;
const SECTIONS = HEIGHT / 16;

const index = (x, y, z) => ((y - MIN_Y) * 16 + z) * 16 + x;

// The superflat world with the sample's edits applied, by state id.
function expectedStates(sample) {
  const s = new Uint16Array(16 * HEIGHT * 16);
  const layers = { [-64]: 'bedrock', [-63]: 'dirt', [-62]: 'dirt', [-61]: 'grass_block' };
  for (const [y, name] of Object.entries(layers)) {
    s.fill(registry.blocksByName[name].defaultState, index(0, Number(y), 0), index(0, Number(y) + 1, 0));
  }
  for (const [x, y, z, state] of sample.edits) {
    assert.strictEqual(Math.floor(x / 16), sample.cx);
    assert.strictEqual(Math.floor(z / 16), sample.cz);
    s[index(x - sample.cx * 16, y, z - sample.cz * 16)] = state;
  }
  return s;
}

// Per position z * 16 + x: 1 + the highest relative y holding a block, 0 for air only.
function heightsOf(states) {
  const h = new Array(256).fill(0);
  for (let p = 0; p < 256; p++) {
    for (let ry = HEIGHT - 1; ry >= 0; ry--) {
      if (states[ry * 256 + p] !== 0) { h[p] = ry + 1; break; }
    }
  }
  return h;
}

// Light layer L covers section L - 1: a layer is sent when its section is
// partly open to the sky and marked empty when it is wholly below the surface.
function expectedMasks(heights) {
  let sky = 0n;
  let empty = 1n;
  for (let s = 0; s < SECTIONS; s++) {
    let open = 0;
    for (let ry = s * 16; ry < s * 16 + 16; ry++) for (const h of heights) open += ry >= h ? 1 : 0;
    if (open === 0) empty |= 1n << BigInt(s + 1);
    else if (open < 4096) sky |= 1n << BigInt(s + 1);
  }
  return { sky, empty };
}

function varint(buf, at) {
  let v = 0;
  for (let i = 0; i < 5; i++) {
    const b = buf[at + i];
    v |= (b & 0x7f) << (7 * i);
    if ((b & 0x80) === 0) return { value: v, next: at + i + 1 };
  }
  throw new Error('VarInt too long');
}

// One compressed-protocol frame: length, uncompressed size (0: sent plain), data.
function unframe(frame, threshold) {
  const len = varint(frame, 0);
  assert.strictEqual(len.next + len.value, frame.length, 'one whole frame');
  const size = varint(frame, len.next);
  const rest = frame.subarray(size.next);
  if (size.value === 0) {
    assert.ok(rest.length < threshold, 'a packet sent plain is below the threshold');
    return rest;
  }
  const packet = zlib.inflateSync(rest);
  assert.strictEqual(packet.length, size.value);
  assert.ok(packet.length >= threshold);
  return packet;
}

// A 64-bit mask as the protocol library gives it: [high, low] 32-bit halves.
function maskValue(longs) {
  assert.ok(longs.length <= 1);
  if (longs.length === 0) return 0n;
  const [hi, lo] = longs[0];
  return BigInt.asUintN(64, (BigInt(hi) << 32n) | BigInt(lo >>> 0));
}

// The MOTION_BLOCKING heights: 9 bits each, 7 to a long, from the low bits.
function heightmapOf(nbt) {
  const longs = nbt.value.MOTION_BLOCKING.value.map(([hi, lo]) => BigInt.asUintN(64, (BigInt(hi) << 32n) | BigInt(lo >>> 0)));
  assert.strictEqual(longs.length, 37);
  const out = [];
  for (let p = 0; p < 256; p++) out.push(Number((longs[Math.floor(p / 7)] >> BigInt(9 * (p % 7))) & 0x1ffn));
  return out;
}

function firstMismatches(count, check) {
  const bad = [];
  for (let i = 0; i < count && bad.length < 5; i++) {
    const m = check(i);
    if (m) bad.push(m);
  }
  return bad;
}

const data = JSON.parse(execFileSync(builtProgram('ROZEDE_CHUNK_SAMPLES_BIN', 'rozede-chunk-samples'), { maxBuffer: 64 << 20 }).toString());
const deserializer = mc.createDeserializer({ state: 'play', isServer: false, version: '1.20.1' });

function decode(sample) {
  const packet = unframe(Buffer.from(sample.frame, 'hex'), data.threshold);
  const parsed = deserializer.parsePacketBuffer(packet);
  assert.strictEqual(parsed.metadata.size, packet.length, 'the whole packet is read');
  assert.strictEqual(parsed.data.name, 'map_chunk');
  return parsed.data.params;
}

test('the samples cover every palette form', () => {
  const names = data.samples.map((s) => s.name);
  assert.deepStrictEqual(names, ['superflat', 'superflat-cached', 'palette-17', 'direct-257', 'all-air', 'superflat-rebuilt']);
  const distinct = (sample, y0) => {
    const s = expectedStates(sample);
    return new Set(s.subarray(index(0, y0, 0), index(0, y0 + 16, 0))).size;
  };
  const byName = Object.fromEntries(data.samples.map((s) => [s.name, s]));
  assert.strictEqual(distinct(byName['palette-17'], -32), 17);
  assert.strictEqual(distinct(byName['direct-257'], 0), 257);
  assert.ok(expectedStates(byName['all-air']).every((v) => v === 0));
});

for (const sample of data.samples) {
  test(`${sample.name} column (${sample.cx}, ${sample.cz}) reads back block for block`, () => {
    const p = decode(sample);
    assert.strictEqual(p.x, sample.cx);
    assert.strictEqual(p.z, sample.cz);
    assert.deepStrictEqual(p.blockEntities, []);

    const states = expectedStates(sample);
    const heights = heightsOf(states);
    assert.deepStrictEqual(heightmapOf(p.heightmaps), heights);

    const chunk = new Chunk({ minY: MIN_Y, worldHeight: HEIGHT });
    chunk.load(p.chunkData);
    const pos = new Vec3(0, 0, 0);
    const at = (i) => pos.set(i & 15, MIN_Y + (i >> 8), (i >> 4) & 15);
    const wrongBlocks = firstMismatches(states.length, (i) => {
      const got = chunk.getBlockStateId(at(i));
      return got === states[i] ? null : `${pos}: ${got}, expected ${states[i]}`;
    });
    assert.deepStrictEqual(wrongBlocks, []);

    const plains = registry.biomesByName.plains.id;
    const wrongBiomes = firstMismatches(states.length / 64, (i) => {
      const got = chunk.getBiome(pos.set((i & 3) * 4, MIN_Y + (i >> 4) * 4, ((i >> 2) & 3) * 4));
      return got === plains ? null : `${pos}: biome ${got}`;
    });
    assert.deepStrictEqual(wrongBiomes, []);

    const masks = expectedMasks(heights);
    assert.strictEqual(maskValue(p.skyLightMask), masks.sky);
    assert.strictEqual(maskValue(p.emptySkyLightMask), masks.empty);
    assert.strictEqual(maskValue(p.blockLightMask), 0n);
    assert.strictEqual(maskValue(p.emptyBlockLightMask), 0n);
    assert.strictEqual(p.blockLight.length, 0);
    let layers = 0;
    for (let l = 0n; l < BigInt(SECTIONS + 2); l++) layers += (masks.sky >> l) & 1n ? 1 : 0;
    assert.strictEqual(p.skyLight.length, layers);
    for (const layer of p.skyLight) assert.strictEqual(layer.length, 2048);

    // Sky light of every sent layer, read in the game's nibble order (index
    // (y * 16 + z) * 16 + x, even index in the low nibble): 15 at and above
    // the surface, 0 below.
    const sentLayers = [];
    for (let s = 0; s < SECTIONS; s++) if ((masks.sky >> BigInt(s + 1)) & 1n) sentLayers.push(s);
    const skyAt = (i) => {
      const layer = p.skyLight[sentLayers.indexOf(i >> 12)];
      const j = i & 4095;
      return (layer[j >> 1] >> ((j & 1) * 4)) & 15;
    };
    const skyWanted = (i) => ((i >> 8) >= heights[i & 255] ? 15 : 0);
    const wrongSky = firstMismatches(states.length, (i) => {
      if (!sentLayers.includes(i >> 12)) return null;
      return skyAt(i) === skyWanted(i) ? null : `${at(i)}: sky ${skyAt(i)}, expected ${skyWanted(i)}`;
    });
    assert.deepStrictEqual(wrongSky, []);

    // prismarine-chunk takes the same arrays and masks. It reads a layer as
    // big-endian 64-bit words of 4-bit entries from the low bits, so within
    // each 8-byte group it sees entry i of the game's order at i ^ 14;
    // sections marked empty read 0.
    chunk.loadParsedLight(p.skyLight, p.blockLight, p.skyLightMask, p.blockLightMask, p.emptySkyLightMask, p.emptyBlockLightMask);
    const wrongLight = firstMismatches(states.length, (i) => {
      const section = i >> 12;
      const empty = ((masks.empty >> BigInt(section + 1)) & 1n) === 1n;
      if (!empty && !sentLayers.includes(section)) return null;
      const want = empty ? 0 : skyWanted(i ^ 14);
      const got = chunk.getSkyLight(at(i));
      return got === want ? null : `${pos}: prismarine sky ${got}, expected ${want}`;
    });
    assert.deepStrictEqual(wrongLight, []);
  });
}
