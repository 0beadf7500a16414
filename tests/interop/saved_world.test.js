// A saved world written by third-party writers (tools/gen_world_fixtures:
// prismarine-nbt, Node's zlib, lz4-java) served to a real client, edited by
// that client's digging, saved and read back by independent readers
// (prismarine-nbt, prismarine-provider-anvil), then served again.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const nbt = require('prismarine-nbt');
const registry = require('prismarine-registry')('1.20.1');
const Chunk = require('prismarine-chunk')(registry);
const { Vec3 } = require('vec3');
const { Anvil, level: anvilLevel } = require('prismarine-provider-anvil');
const { startServer } = require('./server');
const { join, until } = require('./clients');

const DATA = path.join(__dirname, '..', 'world', 'data');
const manifest = JSON.parse(fs.readFileSync(path.join(DATA, 'saved.json'), 'utf8'));
const VIEW = 10;

// The generator's rule for the palette index of block k of section y.
const blockIndex = (k, y, n) => (k * 31 + (y + 64) * 7 + (k >> 8) * 3) % n;

// State id of "[minecraft:]name[k=v,...]" from minecraft-data's block
// states (the last property varies fastest); unknown blocks are air (0).
function stateOf(text) {
  const br = text.indexOf('[');
  const name = (br < 0 ? text : text.slice(0, br)).replace(/^minecraft:/, '');
  const block = registry.blocksByName[name];
  if (!block || !text.startsWith('minecraft:')) return 0;
  const props = block.states || [];
  const idx = [];
  let rest = block.defaultState - block.minStateId;
  for (let i = props.length - 1; i >= 0; i--) {
    idx[i] = rest % props[i].num_values;
    rest = Math.floor(rest / props[i].num_values);
  }
  if (br >= 0) {
    for (const pair of text.slice(br + 1, -1).split(',')) {
      const [k, v] = pair.split('=');
      const i = props.findIndex((p) => p.name === k);
      const values = props[i].values || (props[i].type === 'bool' ? ['true', 'false'] : []);
      idx[i] = values.indexOf(v);
    }
  }
  return props.reduce((id, p, i) => id * p.num_values + idx[i], 0) + block.minStateId;
}

const num = (v) => (typeof v === 'bigint' ? Number(v) : Array.isArray(v) ? v[0] * 2 ** 32 + (v[1] >>> 0) : Number(v));

function column(client, cx, cz) {
  const p = client.seen.find((s) => s.name === 'map_chunk' && s.data.x === cx && s.data.z === cz);
  assert.ok(p, `column ${cx},${cz} was sent`);
  const c = new Chunk({ minY: -64, worldHeight: 384 });
  c.load(p.data.chunkData);
  return c;
}

// Every fixture chunk block for block; `edits` maps "x,y,z" to a state id.
function checkFixtureBlocks(client, edits = {}) {
  for (const ch of manifest.chunks) {
    const col = column(client, ch.x, ch.z);
    for (const s of ch.sections) {
      if (s.y < -4 || s.y > 19) continue;
      const states = s.palette.map(stateOf);
      for (let k = 0; k < 4096; k++) {
        const x = k & 15, y = s.y * 16 + (k >> 8), z = (k >> 4) & 15;
        const key = `${ch.x * 16 + x},${y},${ch.z * 16 + z}`;
        const want = key in edits ? edits[key] : states[blockIndex(k, s.y, states.length)];
        const got = col.getBlockStateId(new Vec3(x, y, z));
        if (got !== want) assert.fail(`chunk ${ch.x},${ch.z} block (${key}): ${got}, want ${want}`);
      }
    }
    // Nothing above the stored sections.
    assert.strictEqual(col.getBlockStateId(new Vec3(3, 300, 3)), 0);
  }
}

function copyWorld() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-saved-'));
  fs.cpSync(path.join(DATA, 'saved'), dir, { recursive: true });
  return dir;
}

async function playOn(world) {
  const server = await startServer({ properties: 'gamemode=creative\n', args: ['--world', world] });
  const alice = join(server.port, 'Alice');
  await until(() => alice.columns >= (2 * VIEW + 1) ** 2, 'the initial view');
  const close = async () => {
    if (!alice.closed) alice.end();
    await server.stop();
  };
  return { server, alice, close };
}

// A stone block at the top of section 0 of chunk (0, 0) near the spawn,
// which stands in the section holding the unknown block.
function digTarget() {
  const s = manifest.chunks[0].sections.find((q) => q.y === 0);
  for (const [x, z] of [[8, 8], [7, 8], [8, 7], [9, 8], [8, 9], [7, 7], [9, 9], [6, 8], [8, 6]]) {
    const k = (15 * 16 + z) * 16 + x;
    if (s.palette[blockIndex(k, 0, s.palette.length)] === 'minecraft:stone') return [x, 15, z];
  }
  throw new Error('no stone near the spawn');
}

const readLevel = (file) => nbt.parseUncompressed(require('node:zlib').gunzipSync(fs.readFileSync(file)), 'big');

test('a saved world is served, edited, saved and served again', async (t) => {
  const world = copyWorld();
  t.after(() => fs.rmSync(world, { recursive: true, force: true }));
  const before = {};
  for (const f of ['level.dat', 'region/r.0.0.mca', 'region/r.-1.-1.mca', 'region/c.4.0.mcc']) {
    before[f] = fs.readFileSync(path.join(world, f));
  }
  const anvilBefore = new (Anvil('1.20.1'))(path.join(world, 'region'));
  const stored = await anvilBefore.loadRaw(0, 0);
  const [dx, dy, dz] = digTarget();
  const edits = { [`${dx},${dy},${dz}`]: 0 };

  await t.test('the client sees the fixture block for block, its spawn and its clock', async () => {
    const { alice, close } = await playOn(world);
    try {
      const spawn = alice.seen.find((p) => p.name === 'spawn_position').data.location;
      assert.deepStrictEqual([spawn.x, spawn.y, spawn.z], manifest.spawn);
      const time = alice.seen.find((p) => p.name === 'update_time').data;
      const age = num(time.age), day = num(time.time);
      assert.ok(age >= manifest.time && age < manifest.time + 200, `world age ${age}`);
      assert.ok(day >= manifest.dayTime && day < manifest.dayTime + 200, `day time ${day}`);
      checkFixtureBlocks(alice);
      const col = column(alice, 0, 0);
      assert.strictEqual(col.getBiome(new Vec3(4, 0, 0)), registry.biomesByName.forest.id);
      assert.strictEqual(col.getBiome(new Vec3(0, 0, 0)), registry.biomesByName.desert.id);
      // A column no region holds is air.
      assert.strictEqual(column(alice, 5, 5).getBlockStateId(new Vec3(1, 1, 1)), 0);
    } finally {
      await close();
    }
  });

  await t.test('an edit survives save-all and stop; everything else is kept', async () => {
    const { server, alice, close } = await playOn(world);
    try {
      alice.write('block_dig', { status: 0, location: { x: dx, y: dy, z: dz }, face: 1, sequence: 7 });
      await until(() => alice.seen.some((p) => p.name === 'block_change' && p.data.location.x === dx &&
        p.data.location.y === dy && p.data.location.z === dz && p.data.type === 0), 'the block change');
      const saved = server.waitFor('Saved the game');
      server.command('save-all');
      await saved;
    } finally {
      await close();
    }
    const after = (f) => fs.readFileSync(path.join(world, f));
    assert.ok(after('region/r.-1.-1.mca').equals(before['region/r.-1.-1.mca']), 'untouched region file');
    assert.ok(after('region/c.4.0.mcc').equals(before['region/c.4.0.mcc']), 'external chunk');

    // level.dat: the clock moved on, every other tag is as it was.
    const lv0 = readLevel(path.join(world, '..', path.basename(world), 'level.dat'));
    const old = nbt.parseUncompressed(require('node:zlib').gunzipSync(before['level.dat']), 'big');
    const d0 = old.value.Data.value, d1 = lv0.value.Data.value;
    assert.ok(num(d1.Time.value) > num(d0.Time.value), 'Time advanced');
    assert.ok(num(d1.DayTime.value) > num(d0.DayTime.value), 'DayTime advanced');
    for (const k of ['Time', 'DayTime']) {
      delete d0[k];
      delete d1[k];
    }
    assert.deepStrictEqual(lv0, old);
    const level = await anvilLevel.readLevel(path.join(world, 'level.dat'));
    assert.strictEqual(level.LevelName, 'saved fixture');

    // Chunk (0, 0) through prismarine-provider-anvil's raw reader.
    const anvil = new (Anvil('1.20.1'))(path.join(world, 'region'));
    const chunk = await anvil.loadRaw(0, 0);
    const secs = (c) => new Map(c.value.sections.value.value.map((s) => [s.Y.value, s]));
    const was = secs(stored), now = secs(chunk);
    assert.deepStrictEqual([...now.keys()].sort((a, b) => a - b), [...was.keys()].sort((a, b) => a - b));
    for (const [y, s] of was) {
      if (y !== 0) assert.deepStrictEqual(now.get(y), s, `section ${y} unchanged`);
    }
    // The edited section: every block as stored except the dug one, the
    // unknown block's entry kept with its property.
    const s0 = now.get(0).block_states.value;
    const texts = s0.palette.value.value.map((e) => e.Name.value +
      (e.Properties ? '[' + Object.entries(e.Properties.value).map(([k, v]) => `${k}=${v.value}`).join(',') + ']' : ''));
    assert.ok(texts.includes('examplemod:widget[color=blue]'));
    const n = texts.length, b = Math.max(4, Math.ceil(Math.log2(n))), per = Math.floor(64 / b);
    const longs = s0.data.value.map(([hi, lo]) => (BigInt(hi >>> 0) << 32n) | BigInt(lo >>> 0));
    const orig = manifest.chunks[0].sections.find((q) => q.y === 0).palette;
    for (let k = 0; k < 4096; k++) {
      const v = Number((longs[Math.floor(k / per)] >> BigInt((k % per) * b)) & ((1n << BigInt(b)) - 1n));
      const here = (k & 15) === dx && (k >> 8) === dy && ((k >> 4) & 15) === dz;
      const want = here ? 'minecraft:air' : orig[blockIndex(k, 0, orig.length)];
      if (texts[v] !== want) assert.fail(`block ${k}: ${texts[v]}, want ${want}`);
    }
    assert.strictEqual(chunk.value.isLightOn.value, 0);
    assert.strictEqual(chunk.value.Heightmaps, undefined);
    for (const k of ['DataVersion', 'Status', 'structures', 'PostProcessing', 'block_entities', 'LastUpdate']) {
      assert.deepStrictEqual(chunk.value[k], stored.value[k], k);
    }
    // The other chunks of the rewritten region are unchanged.
    for (const ch of manifest.chunks.slice(1)) {
      if (ch.x < 0 || ch.compression > 2) continue;  // the reader loads gzip and zlib records only
      assert.deepStrictEqual(await anvil.loadRaw(ch.x, ch.z), await anvilBefore.loadRaw(ch.x, ch.z), `${ch.x},${ch.z}`);
    }
  });

  await t.test('a restart serves the edit', async () => {
    const { alice, close } = await playOn(world);
    try {
      checkFixtureBlocks(alice, edits);
      const age = num(alice.seen.find((p) => p.name === 'update_time').data.age);
      assert.ok(age > manifest.time, `the clock goes on from the saved time (${age})`);
    } finally {
      await close();
    }
  });
});
