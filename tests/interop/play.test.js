// A real client library joins: the join sequence, the first teleport, the
// initial view of columns, and chat relayed between two players.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const mc = require('minecraft-protocol');
const { startServer } = require('./server');

const VIEW = 10;  // the default view-distance property

function join(port, username) {
  const client = mc.createClient({ host: '127.0.0.1', port, username, auth: 'offline', version: '1.20.1' });
  client.on('error', () => {});
  client.seen = [];
  client.columns = 0;
  client.on('packet', (data, meta) => {
    client.seen.push({ name: meta.name, data });
    if (meta.name === 'map_chunk') client.columns += 1;
    if (meta.name === 'position') client.write('teleport_confirm', { teleportId: data.teleportId });
  });
  return client;
}

function until(pred, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const start = Date.now();
    const timer = setInterval(() => {
      if (pred()) {
        clearInterval(timer);
        resolve();
      } else if (Date.now() - start > timeoutMs) {
        clearInterval(timer);
        reject(new Error('timed out waiting for ' + what));
      }
    }, 20);
  });
}

test('players join, see their view and chat', { timeout: 30000 }, async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const alice = join(server.port, 'Alice');
  t.after(() => alice.end());

  await t.test('the join sequence arrives in order with its values', async () => {
    await until(() => alice.seen.some((p) => p.name === 'position'), 5000, 'position');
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
    await until(() => alice.columns >= want, 10000, want + ' columns');
    await new Promise((r) => setTimeout(r, 200));
    assert.strictEqual(alice.columns, want);
  });

  await t.test('chat reaches every player as "<name> message"', async () => {
    const bob = join(server.port, 'Bob');
    t.after(() => bob.end());
    await until(() => bob.seen.some((p) => p.name === 'position'), 5000, 'Bob joining');
    alice.chat('hello');
    const line = (c) => c.seen.some((p) => p.name === 'system_chat' &&
      JSON.parse(p.data.content).text === '<Alice> hello');
    await until(() => line(bob) && line(alice), 5000, 'the chat line');
  });
});
