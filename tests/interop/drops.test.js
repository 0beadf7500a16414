// A survival player's broken block drops its loot: the other player sees
// the item entity appear, fall into the hole and come to rest; walking onto
// it collects it into the digger's hotbar, and the collected dirt can be
// placed again. A creative player's break drops nothing.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const registry = require('prismarine-registry')('1.20.1');
const { received, until, twoPlayers, dig } = require('./clients');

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
  let last = -1;
  client.seen.forEach((p, i) => {
    if (p.name === 'spawn_entity' && p.data.entityId === eid) y = p.data.y;
    if (p.name === 'entity_teleport' && p.data.entityId === eid) y = p.data.y;
    if ((p.name === 'rel_entity_move' || p.name === 'entity_move_look') && p.data.entityId === eid) {
      y += p.data.dY / 4096;
      last = i;
    }
  });
  return { y, lastMove: last };
}

test('survival: a broken block drops an item that falls, settles and is collected', { timeout: 30000 },
  async (t) => {
    const { alice, bob } = await twoPlayers(t);
    const cell = { x: 8, y: -61, z: 10 };  // grass block; its loot is dirt
    dig(alice, 0, cell, 1);
    dig(alice, 2, cell, 2);
    await until(() => itemSpawns(bob).length === 1, 3000, 'Bob seeing the item');
    const spawn = itemSpawns(bob)[0].data;
    assert.ok(Math.abs(spawn.x - 8.5) <= 0.25 && Math.abs(spawn.z - 10.5) <= 0.25, 'dropped at the cell');
    assert.ok(Math.abs(spawn.y - (-61 + 0.5 - 0.125)) <= 0.25);
    const metadata = received(bob, 'entity_metadata').find((p) => p.data.entityId === spawn.entityId);
    assert.ok(metadata, 'the item stack is described');

    // It falls into the hole and comes to rest on the dirt below (top at y
    // -61): no move for a whole second.
    let lastMove = -1;
    let still = Date.now();
    await until(() => {
      const now = trackedY(bob, spawn.entityId).lastMove;
      if (now !== lastMove) {
        lastMove = now;
        still = Date.now();
      }
      return lastMove >= 0 && Date.now() - still > 1000;
    }, 8000, 'the item at rest');
    assert.ok(Math.abs(trackedY(bob, spawn.entityId).y - -61) < 0.01, 'resting on the dirt below the hole');

    // Alice steps into the hole: the item is collected into her hotbar.
    alice.write('position', { x: 8.5, y: -61, z: 10.5, onGround: true });
    await until(() => received(bob, 'collect').length === 1, 3000, 'the collect packet');
    const collect = received(bob, 'collect')[0].data;
    assert.strictEqual(collect.collectedEntityId, spawn.entityId);
    assert.strictEqual(collect.collectorEntityId, entityIdOf(alice));
    await until(() => received(alice, 'set_slot').length > 0, 3000, 'Alice\'s hotbar slot');
    const slot = received(alice, 'set_slot').at(-1).data;
    assert.ok(slot.slot >= 36 && slot.slot <= 44, 'a hotbar slot');
    assert.strictEqual(slot.item.itemId, DIRT_ITEM);
    assert.strictEqual(slot.item.itemCount, 1);
    await until(() => received(bob, 'entity_destroy').some((p) => p.data.entityIds.includes(spawn.entityId)),
      3000, 'the item destroyed');

    // The collected dirt is placed back from the hotbar.
    alice.write('held_item_slot', { slotId: slot.slot - 36 });
    alice.write('position', { x: 8.5, y: -60, z: 8.5, onGround: true });
    alice.write('block_place', { hand: 0, location: { x: 8, y: -62, z: 10 }, direction: 1, cursorX: 0.5,
      cursorY: 1, cursorZ: 0.5, insideBlock: false, sequence: 3 });
    await until(() => received(bob, 'block_change').some((p) => p.data.location.y === -61 && p.data.type === DIRT),
      3000, 'the dirt placed');
  });

test('creative: a broken block drops nothing', { timeout: 20000 }, async (t) => {
  const { alice, bob } = await twoPlayers(t, { properties: 'gamemode=creative\n' });
  dig(alice, 0, { x: 8, y: -61, z: 10 }, 1);
  await until(() => received(bob, 'block_change').length === 1, 3000, 'the break');
  await new Promise((r) => setTimeout(r, 600));
  assert.deepStrictEqual(itemSpawns(bob), []);
  assert.deepStrictEqual(itemSpawns(alice), []);
});
