// Two real clients see each other: the tab-list entry, the spawn, the moves
// and turns of the other player, and the destroy and tab-list removal when
// he leaves. Nobody is shown himself.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openServer, received, until } = require('./clients');

const SPAWN = [8.5, -60, 8.5];

function entityIdOf(client) {
  return received(client, 'login')[0].data.entityId;
}

// minecraft-protocol gives UUIDs in the dashed form; compare without dashes.
function plain(uuid) {
  return String(uuid).replace(/-/g, '').toLowerCase();
}

function tabNames(client, uuidOf) {
  return received(client, 'player_info')
    .flatMap((p) => p.data.data)
    .filter((d) => d.player)
    .map((d) => ({ name: d.player.name, uuid: plain(uuidOf(d)) }));
}

test('players see each other join, walk, turn and leave', async (t) => {
  const server = await openServer(t);
  const alice = server.join('Alice');
  await until(() => received(alice, 'position').length > 0, 'Alice joining');
  const bob = server.join('Bob');
  await until(() => received(bob, 'position').length > 0, 'Bob joining');
  const aliceId = entityIdOf(alice);
  const bobId = entityIdOf(bob);

  await t.test('each is in the other\'s tab list and spawned at the spawn point', async () => {
    await until(() => received(bob, 'named_entity_spawn').length > 0 &&
      received(alice, 'named_entity_spawn').length > 0, 'the spawns');
    const uuidOf = (d) => d.uuid;
    assert.deepStrictEqual(tabNames(bob, uuidOf), [{ name: 'Alice', uuid: plain(alice.uuid) }]);
    assert.deepStrictEqual(tabNames(alice, uuidOf), [{ name: 'Bob', uuid: plain(bob.uuid) }]);
    const info = received(bob, 'player_info')[0].data;
    assert.strictEqual(info.data[0].listed, 1);
    assert.strictEqual(info.data[0].gamemode, received(alice, 'login')[0].data.gameMode);
    const spawn = received(bob, 'named_entity_spawn');
    assert.strictEqual(spawn.length, 1);
    assert.strictEqual(spawn[0].data.entityId, aliceId);
    assert.strictEqual(plain(spawn[0].data.playerUUID), plain(alice.uuid));
    assert.deepStrictEqual([spawn[0].data.x, spawn[0].data.y, spawn[0].data.z], SPAWN);
    // The tab entry comes before the spawn.
    const names = bob.seen.map((p) => p.name);
    assert.ok(names.indexOf('player_info') < names.indexOf('named_entity_spawn'));
    assert.strictEqual(received(alice, 'named_entity_spawn')[0].data.entityId, bobId);
  });

  await t.test('Alice\'s walk arrives as relative moves adding up to her path', async () => {
    const path = [[9.5, -60, 8.5], [10.5, -60, 8.5], [11.5, -60, 9.75]];
    for (const [x, y, z] of path) {
      alice.write('position', { x, y, z, onGround: true });
      await new Promise((r) => setTimeout(r, 120));
    }
    const moved = () => {
      const moves = received(bob, 'rel_entity_move').concat(received(bob, 'entity_move_look'))
        .filter((p) => p.data.entityId === aliceId);
      return moves.reduce((s, p) => [s[0] + p.data.dX, s[1] + p.data.dY, s[2] + p.data.dZ], [0, 0, 0]);
    };
    await until(() => moved()[0] === 3 * 4096 && moved()[2] === 1.25 * 4096, 'the moves');
    assert.deepStrictEqual(moved(), [3 * 4096, 0, 1.25 * 4096]);
    assert.strictEqual(received(bob, 'entity_teleport').length, 0);
  });

  await t.test('a turn arrives as a look with the head rotation', async () => {
    alice.write('look', { yaw: 90, pitch: -45, onGround: true });
    await until(() => received(bob, 'entity_head_rotation').some((p) => p.data.entityId === aliceId),
      'the head rotation');
    const look = received(bob, 'entity_move_look').filter((p) => p.data.entityId === aliceId).pop();
    assert.deepStrictEqual([look.data.dX, look.data.dY, look.data.dZ], [0, 0, 0]);
    assert.deepStrictEqual([look.data.yaw, look.data.pitch], [64, -32]);
    const head = received(bob, 'entity_head_rotation').find((p) => p.data.entityId === aliceId);
    assert.strictEqual(head.data.headYaw, 64);
  });

  await t.test('nobody is shown himself', () => {
    for (const c of [alice, bob]) {
      const own = entityIdOf(c);
      assert.ok(!received(c, 'named_entity_spawn').some((p) => p.data.entityId === own));
      assert.ok(!tabNames(c, (d) => d.uuid).some((e) => e.uuid === plain(c.uuid)));
    }
  });

  await t.test('when Alice leaves Bob gets her destroy, then her tab-list removal', async () => {
    alice.end();
    await until(() => received(bob, 'player_remove').length > 0, 'the removal');
    const destroy = received(bob, 'entity_destroy');
    assert.deepStrictEqual(destroy.map((p) => p.data.entityIds), [[aliceId]]);
    assert.deepStrictEqual(received(bob, 'player_remove')[0].data.players.map(plain), [plain(alice.uuid)]);
    const names = bob.seen.map((p) => p.name);
    assert.ok(names.lastIndexOf('entity_destroy') < names.lastIndexOf('player_remove'));
  });
});
