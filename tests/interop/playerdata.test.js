// Player data files written with prismarine-nbt in the game's shape and read
// back with it: a leaving player's file keeps the game's tags, the inventory
// a file holds (hotbar, main inventory, armour, off hand) reaches a real
// client at join and is still in the file after save-all and the leave,
// item tags survive what the player does with his inventory, and a file the
// server cannot parse is never rewritten.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const nbt = require('prismarine-nbt');
const registry = require('prismarine-registry')('1.20.1');

const DIRT_ITEM = registry.itemsByName.dirt.id;
const { openServer, received, untilSeen, until, offlineUuid, dig } = require('./clients');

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

// A player file as the game writes it: in the hotbar a sword (with its
// damage tag) in slot 0, an item this version does not know in slot 3 and
// dirt in slot 7; stone in main slot 20; boots on the feet (Slot 100) and a
// damaged helmet on the head (103); a shield in the off hand (-106); and
// tags this server never writes.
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
    entry(20, 'minecraft:stone', 16),
    entry(100, 'minecraft:iron_boots', 1),
    entry(103, 'minecraft:golden_helmet', 1, { Damage: { type: 'int', value: 3 } }),
    entry(-106, 'minecraft:shield', 1),
  ] } },
  DataVersion: { type: 'int', value: 3120 },
});
// What the file above holds, as prismarine-nbt simplifies it.
const gameInventory = [
  { Slot: 0, id: 'minecraft:diamond_sword', Count: 1, tag: { Damage: 0 } },
  { Slot: 3, id: 'minecraft:not_an_item', Count: 4 },
  { Slot: 7, id: 'minecraft:dirt', Count: 12 },
  { Slot: 20, id: 'minecraft:stone', Count: 16 },
  { Slot: 100, id: 'minecraft:iron_boots', Count: 1 },
  { Slot: 103, id: 'minecraft:golden_helmet', Count: 1, tag: { Damage: 3 } },
  { Slot: -106, id: 'minecraft:shield', Count: 1 },
];

const readFile = async (file) => nbt.simplify((await nbt.parse(fs.readFileSync(file))).parsed);
// The Inventory entries of a file with their NBT types, as prismarine-nbt reads them.
const typedInventory = async (file) => (await nbt.parse(fs.readFileSync(file))).parsed.value.Inventory.value.value;

test('a leaving player\'s data file reads back with prismarine-nbt and keeps the game\'s tags',
  async (t) => {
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
    await until(() => fs.existsSync(file('Bob')) && !fs.readFileSync(file('Alice')).equals(before),
      'both files written');

    const a = await readFile(file('Alice'));
    assert.deepStrictEqual(a.Pos, [8.5, -60, 8.5]);
    assert.strictEqual(a.Dimension, 'minecraft:overworld');
    assert.strictEqual(a.playerGameType, 1);
    assert.strictEqual(a.SelectedItemSlot, 2);
    assert.strictEqual(a.XpLevel, 30);
    assert.strictEqual(a.Health, 7.5);
    assert.strictEqual(a.DataVersion, 3120);
    assert.deepStrictEqual(a.Inventory, [gameInventory[0], { Slot: 2, id: 'minecraft:dirt', Count: 12 },
      ...gameInventory.slice(1)]);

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

test('the inventory of a game-made file reaches the client and survives save-all and the leave',
  async (t) => {
    const server = await openServer(t, {
      properties: 'gamemode=survival\n', files: { 'world/level.dat': levelDat, [fileOf('Alice')]: gameFile },
    });
    const file = path.join(server.dir, fileOf('Alice'));
    const alice = server.join('Alice');
    await untilSeen([alice], () => received(alice, 'update_view_position').length > 0 &&
      received(alice, 'set_slot').length >= 6, 'the join and its inventory');
    // In the window's order: the armour head to feet (5-8), the main
    // inventory (9-35), the hotbar (36-44), the off hand (45).
    const slots = received(alice, 'set_slot').map((p) => p.data);
    const id = (name) => registry.itemsByName[name].id;
    assert.deepStrictEqual(slots.map((s) => [s.windowId, s.slot, s.item.itemId, s.item.itemCount]), [
      [0, 5, id('golden_helmet'), 1],
      [0, 8, id('iron_boots'), 1],
      [0, 20, id('stone'), 16],
      [0, 36, id('diamond_sword'), 1],
      [0, 43, id('dirt'), 12],
      [0, 45, id('shield'), 1],
    ]);
    const names = alice.seen.map((p) => p.name);
    assert.ok(names.indexOf('position') < names.indexOf('set_slot'), 'the inventory follows the position');

    const want = gameInventory;
    const saved = server.waitFor('Saved the game');
    server.command('save-all');
    await saved;
    let a = await readFile(file);
    assert.deepStrictEqual(a.Inventory, want);
    assert.strictEqual(a.XpLevel, 30);
    assert.strictEqual(a.Health, 7.5);

    const left = server.waitFor('Alice left the game');
    alice.end();
    await left;
    a = await readFile(file);
    assert.deepStrictEqual(a.Inventory, want);
  });

test('a file that does not parse is left as it is at join, save-all and leave', async (t) => {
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
  for (const c of Object.values(clients)) assert.deepStrictEqual(received(c, 'set_slot'), [], 'an empty inventory');
  assert.deepStrictEqual([warned('Alice'), warned('Bob')], [1, 1], 'a WARN at each join');

  const incomplete = server.waitFor('Could not save the game completely');
  server.command('save-all');
  await incomplete;
  assert.ok(!server.output().includes('Saved the game'));
  assert.deepStrictEqual([warned('Alice'), warned('Bob')], [2, 2], 'a WARN at save-all');
  unchanged();

  // A leave's write is reported when its result comes back from the thread
  // that writes player files, which may be after the leave's own line.
  const left = Promise.all(['Alice', 'Bob'].flatMap((name) => [server.waitFor(name + ' left the game'),
    server.waitFor('Could not save the player data of ' + name + ' to')]));
  clients.Alice.end();
  clients.Bob.end();
  await left;
  assert.deepStrictEqual([warned('Alice'), warned('Bob')], [3, 3], 'a WARN at the leave');
  unchanged();
});

// Item tags as the game writes them: a worn, enchanted, renamed sword, and a name.
const enchanted = (damage) => ({
  Damage: { type: 'int', value: damage },
  Enchantments: { type: 'list', value: { type: 'compound', value: [
    { id: { type: 'string', value: 'minecraft:sharpness' }, lvl: { type: 'short', value: 5 } },
    { id: { type: 'string', value: 'minecraft:unbreaking' }, lvl: { type: 'short', value: 3 } },
  ] } },
  display: { type: 'compound', value: { Name: { type: 'string', value: '{"text":"Edge"}' } } },
});
const named = (text) => ({ display: { type: 'compound', value: { Name: { type: 'string', value: text } } } });

test('item tags survive the join, a count change, a creative move and every entry left alone, in every slot',
  async (t) => {
    const id = (name) => registry.itemsByName[name].id;
    const dirtName = named('{"text":"Named dirt"}');
    // Each row: a slot's entries in the file, what the client is sent for it
    // at join ([window slot, item, count, tag]), and the entries the file
    // holds for it after the player's doings and save-all. In the game's
    // order of slots: the hotbar, the main inventory, the armour from feet to
    // head, the off hand.
    const rows = [
      { what: 'join, untouched', file: [entry(0, 'minecraft:diamond_sword', 1, enchanted(12))],
        sent: [36, 'diamond_sword', 1, enchanted(12)],
        saved: [entry(0, 'minecraft:diamond_sword', 1, enchanted(12))] },
      { what: 'count change: five of 64 named dirt placed', file: [entry(1, 'minecraft:dirt', 64, dirtName)],
        sent: [37, 'dirt', 64, dirtName], saved: [entry(1, 'minecraft:dirt', 59, dirtName)] },
      { what: 'creative move from slot 2 to slot 5', file: [entry(2, 'minecraft:netherite_sword', 1, enchanted(40))],
        sent: [38, 'netherite_sword', 1, enchanted(40)], saved: [] },
      { what: 'two entries for one slot, untouched',
        file: [entry(3, 'minecraft:dirt', 1, named('"A"')), entry(3, 'minecraft:stone', 2)],
        sent: [39, 'stone', 2, undefined],
        saved: [entry(3, 'minecraft:dirt', 1, named('"A"')), entry(3, 'minecraft:stone', 2)] },
      { what: 'an untouched entry', file: [entry(4, 'minecraft:golden_apple', 3, named('"Lunch"'))],
        sent: [40, 'golden_apple', 3, named('"Lunch"')],
        saved: [entry(4, 'minecraft:golden_apple', 3, named('"Lunch"'))] },
      { what: 'the moved sword in slot 5', file: [], sent: null,
        saved: [entry(5, 'minecraft:netherite_sword', 1, enchanted(40))] },
      { what: 'two entries for one slot, changed in creative',
        file: [entry(8, 'minecraft:dirt', 1, dirtName), entry(8, 'minecraft:stone', 2)],
        sent: [44, 'stone', 2, undefined], saved: [entry(8, 'minecraft:stone', 1)] },
      { what: 'main, untouched', file: [entry(9, 'minecraft:golden_apple', 3, named('"Lunch"'))],
        sent: [9, 'golden_apple', 3, named('"Lunch"')],
        saved: [entry(9, 'minecraft:golden_apple', 3, named('"Lunch"'))] },
      { what: 'main, emptied in creative', file: [entry(20, 'minecraft:stone', 16)], sent: [20, 'stone', 16, undefined],
        saved: [] },
      { what: 'main, filled in creative', file: [], sent: null, saved: [entry(27, 'minecraft:dirt', 5)] },
      { what: 'feet, untouched', file: [entry(100, 'minecraft:iron_boots', 1, enchanted(3))],
        sent: [8, 'iron_boots', 1, enchanted(3)], saved: [entry(100, 'minecraft:iron_boots', 1, enchanted(3))] },
      { what: 'head, renamed in creative', file: [entry(103, 'minecraft:turtle_helmet', 1, named('"Shell"'))],
        sent: [5, 'turtle_helmet', 1, named('"Shell"')],
        saved: [entry(103, 'minecraft:turtle_helmet', 1, named('"Shell II"'))] },
      { what: 'off hand, a count in creative', file: [entry(-106, 'minecraft:torch', 64)],
        sent: [45, 'torch', 64, undefined], saved: [entry(-106, 'minecraft:torch', 10)] },
    ];
    const file = gzipNbt({
      XpLevel: { type: 'int', value: 30 },
      Inventory: { type: 'list', value: { type: 'compound', value: rows.flatMap((r) => r.file) } },
    });
    const server = await openServer(t, {
      properties: 'gamemode=survival\n', files: { 'world/level.dat': levelDat, [fileOf('Alice')]: file },
    });
    const alice = server.join('Alice');
    const sent = rows.filter((r) => r.sent).map((r) => r.sent).sort((a, b) => a[0] - b[0]);
    await untilSeen([alice], () => received(alice, 'position').length > 0 &&
      received(alice, 'map_chunk').some((p) => p.data.x === 0 && p.data.z === 0) &&
      received(alice, 'set_slot').length >= sent.length, 'the join and its inventory');

    // What the client decodes: every stack with its tag, in the window's
    // order.
    const slots = received(alice, 'set_slot').map((p) => p.data);
    assert.deepStrictEqual(slots.map((s) => [s.slot, s.item.itemId, s.item.itemCount, s.item.nbtData]),
      sent.map(([slot, item, count, tag]) => [slot, id(item), count,
        tag && { type: 'compound', name: '', value: tag }]));

    // Five places from the named dirt in slot 1, on air beside Alice, each
    // after the last one's acknowledgement (a player places a few a tick at
    // most).
    alice.write('held_item_slot', { slotId: 1 });
    for (let k = 0; k < 5; k += 1) {
      alice.write('block_place', { hand: 0, location: { x: 8 + k, y: -61, z: 10 }, direction: 1, cursorX: 0.5,
        cursorY: 1, cursorZ: 0.5, insideBlock: false, sequence: k + 1 });
      await untilSeen([alice], () => received(alice, 'acknowledge_player_digging').length === k + 1, 'place ' + k);
    }
    await untilSeen([alice], () => received(alice, 'block_change').length === 5, 'five places');

    // In creative the client moves the sword as it was sent, replaces hotbar
    // slot 8, empties and fills main slots, renames the helmet and takes
    // torches out of the off hand.
    server.command('op Alice');
    await server.waitFor('Made Alice a server operator');
    const abilities = received(alice, 'abilities').length;
    alice.write('chat_command', {
      command: 'gamemode creative', timestamp: BigInt(Date.now()), salt: 0n, argumentSignatures: [],
      messageCount: 0, acknowledged: Buffer.alloc(3),
    });
    await untilSeen([alice], () => received(alice, 'abilities').length > abilities, 'creative mode');
    const sword = slots.find((s) => s.slot === 38).item;
    alice.write('set_creative_slot', { slot: 38, item: { present: false } });
    alice.write('set_creative_slot', { slot: 41, item: sword });
    alice.write('set_creative_slot', { slot: 44, item: { present: true, itemId: id('stone'), itemCount: 1 } });
    alice.write('set_creative_slot', { slot: 20, item: { present: false } });
    alice.write('set_creative_slot', { slot: 27, item: { present: true, itemId: id('dirt'), itemCount: 5 } });
    alice.write('set_creative_slot', { slot: 5, item: { present: true, itemId: id('turtle_helmet'), itemCount: 1,
      nbtData: { type: 'compound', name: '', value: named('"Shell II"') } } });
    alice.write('set_creative_slot', { slot: 45, item: { present: true, itemId: id('torch'), itemCount: 10 } });

    // The writes of one client arrive in order: once a later request is
    // answered, the creative slots were taken.
    dig(alice, 0, { x: 30, y: -61, z: 30 }, 9);
    await untilSeen([alice], () => received(alice, 'acknowledge_player_digging').some((p) => p.data.sequenceId === 9),
      'the creative slots taken');
    const want = rows.flatMap((r) => r.saved);
    // The placed blocks lie in a chunk that has no region file, which saving
    // never creates: save-all ends with a WARN once the player file is written.
    const saved = server.waitFor('Could not save the game completely');
    server.command('save-all');
    await saved;
    const path0 = path.join(server.dir, fileOf('Alice'));
    for (const [i, e] of (await typedInventory(path0)).entries()) {
      assert.deepStrictEqual(e, want[i], 'entry ' + i);
    }
    assert.strictEqual((await typedInventory(path0)).length, want.length);
    assert.strictEqual((await readFile(path0)).XpLevel, 30);

    // The leave saves again: every slot holds what the file now gives it.
    const left = server.waitFor('Alice left the game');
    alice.end();
    await left;
    assert.deepStrictEqual(await typedInventory(path0), want);
  });
