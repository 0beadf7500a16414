// A survival player's broken block drops its loot: the other player sees
// the item entity appear, fall into the hole and come to rest; walking onto
// it collects it into the digger's hotbar, and the collected dirt can be
// placed again. A creative player's break drops nothing.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const registry = require('prismarine-registry')('1.20.1');
const { received, untilSeen, twoPlayers, dig } = require('./clients');

const ITEM = registry.entitiesByName.item.id;
const DIRT = registry.blocksByName.dirt.defaultState;
const DIRT_ITEM = registry.itemsByName.dirt.id;

function entityIdOf(client) {
  return received(client, 'login')[0].data.entityId;
}

function itemSpawns(client) {
  return received(client, 'spawn_entity').filter((p) => p.data.type === ITEM);
}

// Where a client believes an entity is: its spawn plus every relative move,
// or the last teleport.
function trackedY(client, eid) {
  let y = null;
  client.seen.forEach((p) => {
    if (p.name === 'spawn_entity' && p.data.entityId === eid) y = p.data.y;
    if (p.name === 'entity_teleport' && p.data.entityId === eid) y = p.data.y;
    if ((p.name === 'rel_entity_move' || p.name === 'entity_move_look') && p.data.entityId === eid) {
      y += p.data.dY / 4096;
    }
  });
  return y;
}

test('survival: a broken block drops an item that falls, settles and is collected',
  async (t) => {
    const { alice, bob } = await twoPlayers(t);
    const cell = { x: 8, y: -61, z: 10 };  // grass block; its loot is dirt
    dig(alice, 0, cell, 1);
    dig(alice, 2, cell, 2);
    await untilSeen([bob], () => itemSpawns(bob).length === 1, 'Bob seeing the item');
    const spawn = itemSpawns(bob)[0].data;
    assert.ok(Math.abs(spawn.x - 8.5) <= 0.25 && Math.abs(spawn.z - 10.5) <= 0.25, 'dropped at the cell');
    assert.ok(Math.abs(spawn.y - (-61 + 0.5 - 0.125)) <= 0.25);
    const metadata = received(bob, 'entity_metadata').find((p) => p.data.entityId === spawn.entityId);
    assert.ok(metadata, 'the item stack is described');

    // It falls into the hole and comes to rest on the dirt below (top at y
    // -61); the landing is sent in the tick it happens.
    await untilSeen([bob], () => Math.abs(trackedY(bob, spawn.entityId) - -61) < 0.01,
      'the item resting on the dirt below the hole');

    // Alice steps into the hole: the item is collected into her hotbar.
    alice.write('position', { x: 8.5, y: -61, z: 10.5, onGround: true });
    await untilSeen([bob], () => received(bob, 'collect').length === 1, 'the collect packet');
    const collect = received(bob, 'collect')[0].data;
    assert.strictEqual(collect.collectedEntityId, spawn.entityId);
    assert.strictEqual(collect.collectorEntityId, entityIdOf(alice));
    await untilSeen([alice], () => received(alice, 'set_slot').length > 0, 'Alice\'s hotbar slot');
    const slot = received(alice, 'set_slot').at(-1).data;
    assert.ok(slot.slot >= 36 && slot.slot <= 44, 'a hotbar slot');
    assert.strictEqual(slot.item.itemId, DIRT_ITEM);
    assert.strictEqual(slot.item.itemCount, 1);
    await untilSeen([bob], () => received(bob, 'entity_destroy').some((p) => p.data.entityIds.includes(spawn.entityId)),
      'the item destroyed');

    // The collected dirt is placed back from the hotbar.
    alice.write('held_item_slot', { slotId: slot.slot - 36 });
    alice.write('position', { x: 8.5, y: -60, z: 8.5, onGround: true });
    alice.write('block_place', { hand: 0, location: { x: 8, y: -62, z: 10 }, direction: 1, cursorX: 0.5,
      cursorY: 1, cursorZ: 0.5, insideBlock: false, sequence: 3 });
    await untilSeen([bob], () => received(bob, 'block_change').some((p) => p.data.location.y === -61 &&
      p.data.type === DIRT), 'the dirt placed');
  });

test('creative: a broken block drops nothing', async (t) => {
  const { alice, bob } = await twoPlayers(t, { properties: 'gamemode=creative\n' });
  dig(alice, 0, { x: 8, y: -61, z: 10 }, 1);
  await untilSeen([bob], () => received(bob, 'block_change').length === 1, 'the break');
  await new Promise((r) => setTimeout(r, 600));
  assert.deepStrictEqual(itemSpawns(bob), []);
  assert.deepStrictEqual(itemSpawns(alice), []);
});

// A modified client floods "finished digging" requests, each at another
// cell: every one is answered (the block broken, or put back for him), but
// he breaks at most one block per tick, so the entity table keeps room: a
// player who joins afterwards is seen by the others, and a later break
// still drops its item.
test('a flood of finished digs breaks one block a tick and leaves room for players and drops',
  async (t) => {
    const { server, alice, bob } = await twoPlayers(t);
    const cells = [];
    for (let y = -61; y >= -63; y--) {
      for (let dx = -6; dx <= 6; dx++) {
        for (let dz = -6; dz <= 6; dz++) cells.push({ x: 8 + dx, y, z: 8 + dz });
      }
    }
    const age = (client) => received(client, 'update_time').at(-1).data.age;
    await untilSeen([bob], () => received(bob, 'update_time').length > 0, 'the world age');
    const ageBefore = age(bob);
    cells.forEach((cell, i) => dig(alice, 2, cell, 100 + i));
    await untilSeen([alice], () => received(alice, 'acknowledge_player_digging').length === cells.length,
      'every request answered');
    const timesBefore = received(bob, 'update_time').length;
    await untilSeen([bob], () => received(bob, 'update_time').length > timesBefore, 'the next world age');
    const ticks = Number(age(bob)) - Number(ageBefore);
    const broken = received(bob, 'block_change').filter((p) => p.data.type === 0).length;
    assert.ok(broken >= 1, 'the flood broke blocks');
    assert.ok(broken <= ticks + 1, `${broken} blocks broken in ${ticks} ticks`);
    assert.strictEqual(received(alice, 'block_change').length, cells.length, 'each cell broken or put back');

    // A third player joins: Bob sees him.
    const carol = server.join('Carol');
    await untilSeen([carol], () => received(carol, 'position').length > 0, 'Carol in the world');
    await untilSeen([bob], () => received(bob, 'named_entity_spawn').some((p) => p.data.entityId === entityIdOf(carol)),
      'Bob seeing Carol');

    // A later break still drops its item.
    const before = itemSpawns(bob).length;
    dig(alice, 2, { x: 8, y: -61, z: 15 }, 9000);  // a grass block the flood left alone
    await untilSeen([bob], () => itemSpawns(bob).length > before, 'the later drop');
  });
