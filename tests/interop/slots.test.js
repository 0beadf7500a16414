// Connection slots under pressure, with a real client: idle sockets that are
// renewed whenever the server drops them cannot keep a player out, while a
// server whose 32 slots are all in play still refuses the 33rd connection.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { openServer, until } = require('./clients');

const kSlots = 32;

// A socket that connects and sends nothing; resolves with whether the server
// sent any byte before closing it, or null when it stayed open for waitMs.
function idleSocket(port) {
  const sock = net.connect(port, '127.0.0.1');
  sock.gotBytes = false;
  sock.on('data', () => { sock.gotBytes = true; });
  sock.on('error', () => {});
  return sock;
}

test('idle sockets renewed as they are dropped do not lock a player out', { timeout: 60000 }, async (t) => {
  const server = await openServer(t, { properties: 'view-distance=2\n' });
  let renewing = true;
  let drops = 0;
  const held = [];
  const hold = () => {
    const sock = idleSocket(server.port);
    sock.on('close', () => {
      drops += 1;
      if (renewing) hold();
    });
    held.push(sock);
  };
  t.after(() => {
    renewing = false;
    for (const s of held) s.destroy();
  });
  for (let i = 0; i < kSlots; i += 1) hold();
  await new Promise((r) => setTimeout(r, 300));  // every slot is taken by now

  const alice = server.join('Alice');
  await until(() => alice.seen.some((p) => p.name === 'login'), 10000, 'Alice to join');
  assert.strictEqual(alice.closed, false);
  assert.ok(drops >= 1, 'the server made room by closing an idle socket');
  assert.ok(held.every((s) => !s.gotBytes), 'idle sockets are closed without a byte');
});

test('with 32 players in play the 33rd connection is closed at once', { timeout: 60000 }, async (t) => {
  const server = await openServer(t, { properties: 'view-distance=2\nmax-players=32\n' });
  const players = [];
  for (let i = 0; i < kSlots; i += 1) players.push(server.join('P' + i));
  await until(() => players.every((p) => p.seen.some((x) => x.name === 'login')), 30000, 'all 32 to join');

  const extra = idleSocket(server.port);
  const closedAt = await new Promise((resolve) => {
    const start = Date.now();
    extra.on('close', () => resolve(Date.now() - start));
    setTimeout(() => resolve(null), 3000);
  });
  assert.notStrictEqual(closedAt, null, 'the 33rd connection was not closed');
  assert.strictEqual(extra.gotBytes, false);
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(players.every((p) => !p.closed), 'no player lost the slot');
});
