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

test('survival: a broken block drops an item that falls, settles and is collected', { timeout: 90000 },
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

test('creative: a broken block drops nothing', { timeout: 60000 }, async (t) => {
  const { alice, bob } = await twoPlayers(t, { properties: 'gamemode=creative\n' });
  dig(alice, 0, { x: 8, y: -61, z: 10 }, 1);
  await untilSeen([bob], () => received(bob, 'block_change').length === 1, 'the break');
  await new Promise((r) => setTimeout(r, 600));
  assert.deepStrictEqual(itemSpawns(bob), []);
  assert.deepStrictEqual(itemSpawns(alice), []);
});
