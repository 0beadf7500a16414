// Player data files written with prismarine-nbt in the game's shape and read
// back with it: a leaving player's file keeps the game's tags, the hotbar a
// file holds reaches a real client at join and is still in the file after
// save-all and the leave, and a file the server cannot parse is never
// rewritten.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const nbt = require('prismarine-nbt');
const registry = require('prismarine-registry')('1.20.1');

const DIRT_ITEM = registry.itemsByName.dirt.id;
const { openServer, received, untilSeen, until, offlineUuid } = require('./clients');

const fileOf = (name) => 'world/playerdata/' + offlineUuid(name) + '.dat';

function gzipNbt(value) {
  return zlib.gzipSync(nbt.writeUncompressed({ type: 'compound', name: '', value }));
}

const levelDat = gzipNbt({
  Data: { type: 'compound', value: {
    SpawnX: { type: 'int', value: 8 }, SpawnY: { type: 'int', value: -60 }, SpawnZ: { type: 'int', value: 8 },
  } },
});

function entry(slot, id, count, tag) {
  const e = { Slot: { type: 'byte', value: slot }, id: { type: 'string', value: id },
    Count: { type: 'byte', value: count } };
  if (tag) e.tag = { type: 'compound', value: tag };
  return e;
}

// A player file as the game writes it: a sword (with its damage tag) in
// slot 0, an item this version does not know in slot 3, dirt in slot 7,
// boots in the armour slot 100, and tags this server never writes.
const gameFile = gzipNbt({
  XpLevel: { type: 'int', value: 30 },
  Health: { type: 'float', value: 7.5 },
  Pos: { type: 'list', value: { type: 'double', value: [100, 100, 100] } },
  Dimension: { type: 'string', value: 'minecraft:the_nether' },
  playerGameType: { type: 'int', value: 0 },
  Inventory: { type: 'list', value: { type: 'compound', value: [
    entry(0, 'minecraft:diamond_sword', 1, { Damage: { type: 'int', value: 0 } }),
    entry(3, 'minecraft:not_an_item', 4),
    entry(7, 'minecraft:dirt', 12),
    entry(100, 'minecraft:iron_boots', 1),
  ] } },
  DataVersion: { type: 'int', value: 3120 },
});

const readFile = async (file) => nbt.simplify((await nbt.parse(fs.readFileSync(file))).parsed);

test('a leaving player\'s data file reads back with prismarine-nbt and keeps the game\'s tags',
  { timeout: 60000 }, async (t) => {
    const server = await openServer(t, {
      properties: 'gamemode=creative\n', files: { 'world/level.dat': levelDat, [fileOf('Alice')]: gameFile },
    });
    const alice = server.join('Alice');
    const bob = server.join('Bob');
    await untilSeen([alice, bob], () => received(alice, 'position').length > 0 && received(bob, 'position').length > 0,
      'both players in the world');
    alice.write('set_creative_slot', { slot: 38, item: { present: true, itemId: DIRT_ITEM, itemCount: 12 } });
    alice.write('held_item_slot', { slotId: 2 });
    // The look is kept wrapped and clamped: yaw 405 is 45, pitch 100 is 90.
    bob.write('position_look', { x: 20.5, y: -60, z: 3.25, yaw: 405, pitch: 100, onGround: true });
    await new Promise((r) => setTimeout(r, 300));
    const file = (name) => path.join(server.dir, fileOf(name));
    const before = fs.readFileSync(file('Alice'));
    alice.end();
    bob.end();
    await until(() => fs.existsSync(file('Bob')) && !fs.readFileSync(file('Alice')).equals(before), 20000,
      'both files written');

    const a = await readFile(file('Alice'));
    assert.deepStrictEqual(a.Pos, [8.5, -60, 8.5]);
    assert.strictEqual(a.Dimension, 'minecraft:overworld');
    assert.strictEqual(a.playerGameType, 1);
    assert.strictEqual(a.SelectedItemSlot, 2);
    assert.strictEqual(a.XpLevel, 30);
    assert.strictEqual(a.Health, 7.5);
    assert.strictEqual(a.DataVersion, 3120);
    assert.deepStrictEqual(a.Inventory, [
      { Slot: 0, id: 'minecraft:diamond_sword', Count: 1, tag: { Damage: 0 } },
      { Slot: 2, id: 'minecraft:dirt', Count: 12 },
      { Slot: 3, id: 'minecraft:not_an_item', Count: 4 },
      { Slot: 7, id: 'minecraft:dirt', Count: 12 },
      { Slot: 100, id: 'minecraft:iron_boots', Count: 1 },
    ]);

    const raw = fs.readFileSync(file('Bob'));
    const b = (await nbt.parse(raw)).parsed;
    const s = nbt.simplify(b);
    assert.strictEqual(s.DataVersion, 3465);
    assert.deepStrictEqual(s.Pos, [20.5, -60, 3.25]);
    assert.deepStrictEqual(s.Rotation, [45, 90]);
    assert.strictEqual(s.OnGround, 1);
    assert.strictEqual(s.Health, 20);
    assert.strictEqual(s.foodLevel, 20);
    assert.strictEqual(b.value.Inventory.value.type, 'compound', 'an empty inventory is a list of compounds');
    assert.deepStrictEqual(s.Inventory, []);
    // prismarine-nbt writes the same document back byte for byte.
    assert.ok(nbt.writeUncompressed(b).equals(zlib.gunzipSync(raw)));
  });

test('the hotbar of a game-made file reaches the client and survives save-all and the leave',
  { timeout: 60000 }, async (t) => {
    const server = await openServer(t, {
      properties: 'gamemode=survival\n', files: { 'world/level.dat': levelDat, [fileOf('Alice')]: gameFile },
    });
    const file = path.join(server.dir, fileOf('Alice'));
    const alice = server.join('Alice');
    await untilSeen([alice], () => received(alice, 'update_view_position').length > 0, 'the join');
    const slots = received(alice, 'set_slot').map((p) => p.data);
    assert.deepStrictEqual(slots.map((s) => [s.windowId, s.slot, s.item.itemId, s.item.itemCount]), [
      [0, 36, registry.itemsByName.diamond_sword.id, 1],
      [0, 43, registry.itemsByName.dirt.id, 12],
    ]);
    const names = alice.seen.map((p) => p.name);
    assert.ok(names.indexOf('position') < names.indexOf('set_slot'), 'the hotbar follows the position');

    const want = [
      { Slot: 0, id: 'minecraft:diamond_sword', Count: 1, tag: { Damage: 0 } },
      { Slot: 3, id: 'minecraft:not_an_item', Count: 4 },
      { Slot: 7, id: 'minecraft:dirt', Count: 12 },
      { Slot: 100, id: 'minecraft:iron_boots', Count: 1 },
    ];
    const saved = server.waitFor('Saved the game', 20000);
    server.command('save-all');
    await saved;
    let a = await readFile(file);
    assert.deepStrictEqual(a.Inventory, want);
    assert.strictEqual(a.XpLevel, 30);
    assert.strictEqual(a.Health, 7.5);

    const left = server.waitFor('Alice left the game', 20000);
    alice.end();
    await left;
    a = await readFile(file);
    assert.deepStrictEqual(a.Inventory, want);
  });

test('a file that does not parse is left as it is at join, save-all and leave', { timeout: 60000 }, async (t) => {
  const withTrailing = Buffer.concat([gameFile, Buffer.from('trailing bytes')]);
  const twoMembers = Buffer.concat([gameFile, gzipNbt({ XpLevel: { type: 'int', value: 1 } })]);
  const server = await openServer(t, {
    files: { 'world/level.dat': levelDat, [fileOf('Alice')]: withTrailing, [fileOf('Bob')]: twoMembers },
  });
  const files = { Alice: withTrailing, Bob: twoMembers };
  const unchanged = () => {
    for (const [name, bytes] of Object.entries(files)) {
      assert.ok(fs.readFileSync(path.join(server.dir, fileOf(name))).equals(bytes), name + "'s file unchanged");
    }
  };
  const warned = (name) => server.output().split('\n').filter((l) =>
    l.includes('WARN]: Could not read the player data file ') && l.includes(offlineUuid(name) + '.dat')).length;

  const clients = { Alice: server.join('Alice'), Bob: server.join('Bob') };
  await untilSeen(Object.values(clients), () =>
    Object.values(clients).every((c) => received(c, 'update_view_position').length > 0), 'both joined');
  for (const c of Object.values(clients)) assert.deepStrictEqual(received(c, 'set_slot'), [], 'an empty hotbar');
  assert.deepStrictEqual([warned('Alice'), warned('Bob')], [1, 1], 'a WARN at each join');

  const incomplete = server.waitFor('Could not save the game completely', 20000);
  server.command('save-all');
  await incomplete;
  assert.ok(!server.output().includes('Saved the game'));
  assert.deepStrictEqual([warned('Alice'), warned('Bob')], [2, 2], 'a WARN at save-all');
  unchanged();

  const left = Promise.all([server.waitFor('Alice left the game', 20000), server.waitFor('Bob left the game', 20000)]);
  clients.Alice.end();
  clients.Bob.end();
  await left;
  assert.deepStrictEqual([warned('Alice'), warned('Bob')], [3, 3], 'a WARN at the leave');
  unchanged();
});
