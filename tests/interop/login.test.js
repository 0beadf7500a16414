// A real client library against the server: the server-list ping, an
// offline login up to Login Success, and an older client refused.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const mc = require('minecraft-protocol');
const { idleBounded } = require('./idle');
const { startServer } = require('./server');
const { ping, watchErrors, offlineUuid } = require('./clients');

// Resolves with the first of the client's events named in `names`; rejects
// once the work has sat idle for the bound of a wait before it came
// (idle.js).
async function firstEvent(client, names) {
  let first = null;
  const wait = idleBounded(() => first !== null, 'a ' + names.join('/') + ' event');
  for (const name of names) {
    client.once(name, (value) => {
      if (first === null) first = { name, value };
      wait.poke();
    });
  }
  await wait.promise;
  return first;
}

test('server-list ping, offline login and version check', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());

  await t.test('ping shows the MOTD, nobody online and 1.20.1', async () => {
    const res = await ping(server.port);
    assert.strictEqual(res.version.name, '1.20.1');
    assert.strictEqual(res.version.protocol, 763);
    assert.strictEqual(res.players.online, 0);
    assert.strictEqual(res.players.max, 20);
    assert.deepStrictEqual(res.description, { text: 'A Kolm Minecraft Server' });
  });

  await t.test('Alice logs in offline and gets her offline UUID', async () => {
    const client = mc.createClient({
      host: '127.0.0.1', port: server.port, username: 'Alice', auth: 'offline', version: '1.20.1',
    });
    watchErrors(client);
    let threshold = null;
    client.on('compress', (packet) => { threshold = packet.threshold; });
    try {
      const ev = await firstEvent(client, ['success', 'disconnect', 'end']);
      assert.strictEqual(ev.name, 'success');
      assert.strictEqual(ev.value.username, 'Alice');
      assert.strictEqual(ev.value.uuid, offlineUuid('Alice'));
      assert.strictEqual(threshold, 256);  // Set Compression came first
    } finally {
      client.end();
    }
    assert.deepStrictEqual(client.errors.map(String), [], 'client errors');
  });

  await t.test('a protocol 762 client is refused as outdated', async () => {
    const client = mc.createClient({
      host: '127.0.0.1', port: server.port, username: 'Alice', auth: 'offline', version: '1.19.4',
    });
    watchErrors(client);
    try {
      const ev = await firstEvent(client, ['disconnect', 'success', 'end']);
      assert.strictEqual(ev.name, 'disconnect');
      assert.deepStrictEqual(JSON.parse(ev.value.reason), { text: 'Outdated client' });
    } finally {
      client.end();
    }
    assert.deepStrictEqual(client.errors.map(String), [], 'client errors');
  });
});
