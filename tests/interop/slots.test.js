// Connection slots under pressure, with a real client: idle sockets that are
// renewed whenever the server drops them cannot keep a player out, while a
// server whose 32 slots are all in play still refuses the 33rd connection.
// The server holds at most four connections not yet in play from one
// address: the idle sockets come from eight loopback addresses of their own
// (loopback takes any 127/8 source), and the 32 players join four at a time.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { openServer, until } = require('./clients');

const kSlots = 32;
const kPerAddress = 4;

// A socket that connects from the address (default 127.0.0.1) and sends
// nothing; gotBytes tells whether the server sent it any byte.
function idleSocket(port, localAddress = '127.0.0.1') {
  const sock = net.connect({ port, host: '127.0.0.1', localAddress });
  sock.gotBytes = false;
  sock.on('data', () => { sock.gotBytes = true; });
  sock.on('error', () => {});
  return sock;
}

test('idle sockets renewed as they are dropped do not lock a player out', async (t) => {
  const server = await openServer(t, { properties: 'view-distance=2\n' });
  let renewing = true;
  let drops = 0;
  const held = [];
  const hold = (address) => {
    const sock = idleSocket(server.port, address);
    sock.on('close', () => {
      drops += 1;
      if (renewing) hold(address);
    });
    held.push(sock);
  };
  t.after(() => {
    renewing = false;
    for (const s of held) s.destroy();
  });
  for (let i = 0; i < kSlots; i += 1) hold('127.0.0.' + (10 + Math.floor(i / kPerAddress)));
  await new Promise((r) => setTimeout(r, 300));  // every slot is taken by now

  const alice = server.join('Alice');
  await until(() => alice.seen.some((p) => p.name === 'login'), 'Alice to join');
  assert.strictEqual(alice.closed, false);
  assert.ok(drops >= 1, 'the server made room by closing an idle socket');
  assert.ok(held.every((s) => !s.gotBytes), 'idle sockets are closed without a byte');
});

test('with 32 players in play the 33rd connection is closed at once', async (t) => {
  const server = await openServer(t, { properties: 'view-distance=2\nmax-players=32\n' });
  const players = [];
  const joined = (p) => p.seen.some((x) => x.name === 'login');
  for (let i = 0; i < kSlots; i += kPerAddress) {
    const batch = [];
    for (let k = i; k < i + kPerAddress; k += 1) batch.push(server.join('P' + k));
    players.push(...batch);
    await until(() => batch.every(joined), 'players ' + i + ' to ' + (i + kPerAddress - 1) + ' to join');
  }

  // At once: before the work has sat idle for 3 s, where waiting for the
  // server's time-out for a connection that never logs in (15 s, through
  // which it idles) would take it.
  const extra = idleSocket(server.port);
  let closed = false;
  extra.on('close', () => { closed = true; });
  await until(() => closed, 'the 33rd connection to close', 3000);
  assert.strictEqual(extra.gotBytes, false);
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(players.every((p) => !p.closed), 'no player lost the slot');
});
