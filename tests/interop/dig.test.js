// Real clients break and place blocks: what one player does, the other sees
// as block changes; every request is acknowledged.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const registry = require('prismarine-registry')('1.20.1');
const { received, untilSeen, twoPlayers, dig } = require('./clients');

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

test('survival: a block breaks when the dig is finished and Bob sees it', async (t) => {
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

test('creative: a block breaks at the first click and a placed block is seen by both',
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
