// Real clients break and place blocks: what one player does, the other sees
// as block changes; every request is acknowledged. A leaving player's data
// file is read back with an independent NBT reader, and a file in the game's
// shape keeps the tags this server does not write.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const nbt = require('prismarine-nbt');
const registry = require('prismarine-registry')('1.20.1');
const { openServer, received, untilSeen, until, twoPlayers, dig } = require('./clients');

const GRASS = registry.blocksByName.grass_block.defaultState;
const DIRT = registry.blocksByName.dirt.defaultState;
const DIRT_ITEM = registry.itemsByName.dirt.id;

function at(x, y, z) { return { x, y, z }; }

// Block changes a client saw at one cell, in order.
function changesAt(client, { x, y, z }) {
  return received(client, 'block_change')
    .filter((p) => p.data.location.x === x && p.data.location.y === y && p.data.location.z === z)
    .map((p) => p.data.type);
}

function acked(client, sequence) {
  return received(client, 'acknowledge_player_digging').some((p) => p.data.sequenceId === sequence);
}

function place(client, location, direction, sequence) {
  client.write('block_place', {
    hand: 0, location, direction, cursorX: 0.5, cursorY: 1, cursorZ: 0.5, insideBlock: false, sequence,
  });
}

function holdDirt(client, count) {
  client.write('set_creative_slot', { slot: 36, item: { present: true, itemId: DIRT_ITEM, itemCount: count } });
  client.write('held_item_slot', { slotId: 0 });
}

test('survival: a block breaks when the dig is finished and Bob sees it', { timeout: 60000 }, async (t) => {
  const { alice, bob } = await twoPlayers(t);
  const cell = at(8, -61, 10);  // grass block, two blocks from Alice's feet
  dig(alice, 0, cell, 1);
  await untilSeen([alice], () => acked(alice, 1), 'the started dig acknowledged');
  assert.deepStrictEqual(changesAt(alice, cell), [GRASS], 'a started dig puts the block back');
  dig(alice, 2, cell, 2);
  await untilSeen([alice, bob], () => changesAt(bob, cell).length === 1 && acked(alice, 2), 'the break');
  assert.deepStrictEqual(changesAt(bob, cell), [0]);
  assert.deepStrictEqual(changesAt(alice, cell), [GRASS, 0]);

  // Out of reach: refused and put back for Alice alone.
  const far = at(8, -61, 30);
  dig(alice, 2, far, 3);
  await untilSeen([alice], () => acked(alice, 3), 'the far dig acknowledged');
  assert.deepStrictEqual(changesAt(alice, far), [GRASS]);
  assert.deepStrictEqual(changesAt(bob, far), []);

  // The creative inventory is closed to a survival player: nothing to place.
  holdDirt(alice, 1);
  place(alice, at(9, -61, 9), 1, 4);
  await untilSeen([alice], () => acked(alice, 4), 'the place acknowledged');
  assert.deepStrictEqual(changesAt(alice, at(9, -60, 9)), [0]);
  assert.deepStrictEqual(changesAt(bob, at(9, -60, 9)), []);
});

test('creative: a block breaks at the first click and a placed block is seen by both', { timeout: 60000 },
  async (t) => {
    const { alice, bob } = await twoPlayers(t, { properties: 'gamemode=creative\n' });
    const cell = at(7, -61, 9);
    dig(alice, 0, cell, 1);
    await untilSeen([alice, bob], () => changesAt(bob, cell).length === 1 && acked(alice, 1), 'the break');
    assert.deepStrictEqual(changesAt(bob, cell), [0]);
    assert.deepStrictEqual(changesAt(alice, cell), [0]);

    holdDirt(alice, 1);
    const target = at(9, -60, 10);
    place(alice, at(9, -61, 10), 1, 2);
    await untilSeen([alice, bob], () => changesAt(bob, target).length === 1 && acked(alice, 2), 'the placed block');
    assert.deepStrictEqual(changesAt(alice, target), [DIRT]);
    assert.deepStrictEqual(changesAt(bob, target), [DIRT]);

    // The cell is taken now: a second place there is refused and put back.
    place(alice, at(9, -61, 10), 1, 3);
    await untilSeen([alice], () => acked(alice, 3), 'the second place acknowledged');
    assert.deepStrictEqual(changesAt(alice, target), [DIRT, DIRT]);
    assert.deepStrictEqual(changesAt(bob, target), [DIRT]);
  });

// The offline UUID of a name, as the game computes it.
function offlineUuid(name) {
  const h = crypto.createHash('md5').update('OfflinePlayer:' + name).digest();
  h[6] = (h[6] & 0x0f) | 0x30;
  h[8] = (h[8] & 0x3f) | 0x80;
  const x = h.toString('hex');
  return [x.slice(0, 8), x.slice(8, 12), x.slice(12, 16), x.slice(16, 20), x.slice(20)].join('-');
}

function gzipNbt(value) {
  return zlib.gzipSync(nbt.writeUncompressed({ type: 'compound', name: '', value }));
}

const levelDat = gzipNbt({
  Data: { type: 'compound', value: {
    SpawnX: { type: 'int', value: 8 }, SpawnY: { type: 'int', value: -60 }, SpawnZ: { type: 'int', value: 8 },
  } },
});

// A player file in the shape the game writes.
const gameFile = gzipNbt({
  XpLevel: { type: 'int', value: 30 },
  Health: { type: 'float', value: 7.5 },
  Pos: { type: 'list', value: { type: 'double', value: [100, 100, 100] } },
  Dimension: { type: 'string', value: 'minecraft:the_nether' },
  playerGameType: { type: 'int', value: 0 },
  Inventory: { type: 'list', value: { type: 'compound', value: [
    { Slot: { type: 'byte', value: 0 }, id: { type: 'string', value: 'minecraft:stone' },
      Count: { type: 'byte', value: 5 } },
    { Slot: { type: 'byte', value: 100 }, id: { type: 'string', value: 'minecraft:iron_boots' },
      Count: { type: 'byte', value: 1 } },
  ] } },
  DataVersion: { type: 'int', value: 3120 },
});

test('a leaving player\'s data file reads back with prismarine-nbt and keeps the game\'s tags',
  { timeout: 60000 }, async (t) => {
    const alicePath = 'world/playerdata/' + offlineUuid('Alice') + '.dat';
    const bobPath = 'world/playerdata/' + offlineUuid('Bob') + '.dat';
    const server = await openServer(t, {
      properties: 'gamemode=creative\n', files: { 'world/level.dat': levelDat, [alicePath]: gameFile },
    });
    const alice = server.join('Alice');
    const bob = server.join('Bob');
    await untilSeen([alice, bob], () => received(alice, 'position').length > 0 && received(bob, 'position').length > 0,
      'both players in the world');
    alice.write('set_creative_slot', { slot: 38, item: { present: true, itemId: DIRT_ITEM, itemCount: 12 } });
    alice.write('held_item_slot', { slotId: 2 });
    bob.write('position_look', { x: 20.5, y: -60, z: 3.25, yaw: 45, pitch: 10, onGround: true });
    await new Promise((r) => setTimeout(r, 300));
    const before = fs.readFileSync(path.join(server.dir, alicePath));
    alice.end();
    bob.end();
    const file = (p) => path.join(server.dir, p);
    await until(() => fs.existsSync(file(bobPath)) && !fs.readFileSync(file(alicePath)).equals(before), 20000,
      'both files written');

    const a = nbt.simplify((await nbt.parse(fs.readFileSync(file(alicePath)))).parsed);
    assert.deepStrictEqual(a.Pos, [8.5, -60, 8.5]);
    assert.strictEqual(a.Dimension, 'minecraft:overworld');
    assert.strictEqual(a.playerGameType, 1);
    assert.strictEqual(a.SelectedItemSlot, 2);
    assert.strictEqual(a.XpLevel, 30);
    assert.strictEqual(a.Health, 7.5);
    assert.strictEqual(a.DataVersion, 3120);
    assert.deepStrictEqual(a.Inventory, [
      { Slot: 2, id: 'minecraft:dirt', Count: 12 },
      { Slot: 100, id: 'minecraft:iron_boots', Count: 1 },
    ]);

    const raw = fs.readFileSync(file(bobPath));
    const b = (await nbt.parse(raw)).parsed;
    const s = nbt.simplify(b);
    assert.strictEqual(s.DataVersion, 3465);
    assert.deepStrictEqual(s.Pos, [20.5, -60, 3.25]);
    assert.deepStrictEqual(s.Rotation, [45, 10]);
    assert.strictEqual(s.OnGround, 1);
    assert.strictEqual(s.Health, 20);
    assert.strictEqual(s.foodLevel, 20);
    assert.strictEqual(b.value.Inventory.value.type, 'compound', 'an empty inventory is a list of compounds');
    assert.deepStrictEqual(s.Inventory, []);
    // prismarine-nbt writes the same document back byte for byte.
    assert.ok(nbt.writeUncompressed(b).equals(zlib.gunzipSync(raw)));
  });
