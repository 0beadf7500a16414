// A real client library joins: the join sequence, the first teleport, the
// initial view of columns decoded by an independent chunk reader, and chat
// relayed between two players.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const registry = require('prismarine-registry')('1.20.1');
const Chunk = require('prismarine-chunk')(registry);
const { Vec3 } = require('vec3');
const { openServer, until } = require('./clients');

const VIEW = 10;  // the default view-distance property

// The column as the client library would load it: blocks, biomes and light.
function decodeColumn(packet) {
  const column = new Chunk({ minY: -64, worldHeight: 384 });
  column.load(packet.chunkData);
  column.loadParsedLight(packet.skyLight, packet.blockLight, packet.skyLightMask,
    packet.blockLightMask, packet.emptySkyLightMask, packet.emptyBlockLightMask);
  return column;
}

test('players join, see their view and chat', async (t) => {
  const server = await openServer(t);
  const alice = server.join('Alice');

  await t.test('the join sequence arrives in order with its values', async () => {
    await until(() => alice.seen.some((p) => p.name === 'position'), 'position');
    const names = alice.seen.map((p) => p.name).filter((n) => n !== 'declare_commands');
    const at = names.indexOf('login');
    assert.deepStrictEqual(names.slice(at, at + 5),
      ['login', 'abilities', 'spawn_position', 'update_time', 'position']);
    const login = alice.seen[alice.seen.findIndex((p) => p.name === 'login')].data;
    assert.strictEqual(login.worldType, 'minecraft:overworld');
    assert.strictEqual(login.viewDistance, VIEW);
    const spawn = alice.seen.find((p) => p.name === 'spawn_position').data.location;
    assert.deepStrictEqual([spawn.x, spawn.y, spawn.z], [8, -60, 8]);
    const pos = alice.seen.find((p) => p.name === 'position').data;
    assert.deepStrictEqual([pos.x, pos.y, pos.z, pos.teleportId], [8.5, -60, 8.5, 1]);
  });

  await t.test('the whole initial view is streamed', async () => {
    const want = (2 * VIEW + 1) ** 2;
    await until(() => alice.columns >= want, want + ' columns');
    // The time goes out every 20 ticks, before that tick's columns: once two
    // more time updates arrived, the column phases of at least 20 ticks after
    // the last expected column have run.
    const from = alice.seen.length;
    await until(() => alice.seen.slice(from).filter((p) => p.name === 'update_time').length >= 2,
      'two time updates');
    assert.strictEqual(alice.columns, want);
  });

  await t.test('every column of the view decodes to the superflat layers', () => {
    const columns = alice.seen.filter((p) => p.name === 'map_chunk').map((p) => p.data);
    const keys = new Set(columns.map((c) => c.x + ',' + c.z));
    assert.strictEqual(keys.size, (2 * VIEW + 1) ** 2, 'no column sent twice');
    for (let x = -VIEW; x <= VIEW; x += 1) {
      for (let z = -VIEW; z <= VIEW; z += 1) assert.ok(keys.has(x + ',' + z), 'column ' + x + ',' + z);
    }
    const layers = [  // [y, block, sky light]
      [-64, 'bedrock', 0], [-63, 'dirt', 0], [-62, 'dirt', 0], [-61, 'grass_block', 0],
      [-60, 'air', 15], [-49, 'air', 15], [100, 'air', null], [319, 'air', null],
    ];
    const plains = registry.biomesByName.plains.id;
    // The spawn column and the far corners, where the cached column is reused.
    const picks = [[0, 0], [-VIEW, -VIEW], [VIEW, VIEW], [VIEW, -VIEW]];
    for (const [cx, cz] of picks) {
      const column = decodeColumn(columns.find((c) => c.x === cx && c.z === cz));
      for (const [x, z] of [[8, 8], [0, 0], [15, 15]]) {
        for (const [y, name, sky] of layers) {
          const at = new Vec3(x, y, z);
          const where = `(${cx * 16 + x}, ${y}, ${cz * 16 + z})`;
          assert.strictEqual(column.getBlock(at).name, name, 'block at ' + where);
          if (sky !== null) assert.strictEqual(column.getSkyLight(at), sky, 'sky light at ' + where);
        }
        assert.strictEqual(column.getBiome(new Vec3(x, -61, z)), plains, 'biome');
      }
    }
  });

  await t.test('chat reaches every player as "<name> message"', async () => {
    const bob = server.join('Bob');
    await until(() => bob.seen.some((p) => p.name === 'position'), 'Bob joining');
    alice.chat('hello');
    const line = (c) => c.seen.some((p) => p.name === 'system_chat' &&
      JSON.parse(p.data.content).text === '<Alice> hello');
    await until(() => line(bob) && line(alice), 'the chat line');
  });
});
