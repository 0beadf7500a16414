// Connection slots under pressure, with a real client: idle sockets, more
// than there are slots and renewed whenever the server drops them, cannot
// keep a player out (they wait for a login outside the 32 slots), while a
// server whose 32 slots are all in play tells a 33rd login it is full and
// lets an idle 33rd connection take nobody's slot. The server holds at most
// four connections not yet in play from one address: the idle sockets come
// from loopback addresses of their own (loopback takes any 127/8 source),
// and the 32 players join four at a time.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { openServer, until, untilSeen } = require('./clients');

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
  const held = [];
  const hold = (address) => {
    const sock = idleSocket(server.port, address);
    sock.on('close', () => {
      if (renewing) hold(address);
    });
    held.push(sock);
  };
  t.after(() => {
    renewing = false;
    for (const s of held) s.destroy();
  });
  // Twice as many as there are slots, four from each address.
  for (let i = 0; i < 2 * kSlots; i += 1) hold('127.0.0.' + (10 + Math.floor(i / kPerAddress)));
  await new Promise((r) => setTimeout(r, 300));  // every one has been accepted by now

  const alice = server.join('Alice');
  await until(() => alice.seen.some((p) => p.name === 'login'), 'Alice to join');
  assert.strictEqual(alice.closed, false);
  assert.ok(held.every((s) => !s.gotBytes), 'idle sockets are sent nothing');
});

test('with 32 players in play a 33rd login is told the server is full', async (t) => {
  const server = await openServer(t, { properties: 'view-distance=2\nmax-players=32\n' });
  const players = [];
  const joined = (p) => p.seen.some((x) => x.name === 'login');
  for (let i = 0; i < kSlots; i += kPerAddress) {
    const batch = [];
    for (let k = i; k < i + kPerAddress; k += 1) batch.push(server.join('P' + k));
    players.push(...batch);
    await until(() => batch.every(joined), 'players ' + i + ' to ' + (i + kPerAddress - 1) + ' to join');
  }

  // An idle connection waits for its login without taking a player's slot;
  // a login is refused at once, with the reason.
  const idle = idleSocket(server.port, '127.0.0.20');
  let idleClosed = false;
  idle.on('close', () => { idleClosed = true; });
  t.after(() => idle.destroy());
  const extra = server.join('Extra');
  const refusal = () => extra.seen.find((x) => x.name === 'disconnect');
  await untilSeen([extra], () => refusal() !== undefined, 'the 33rd login to be refused');
  assert.deepStrictEqual(JSON.parse(refusal().data.reason), { text: 'The server is full' });
  assert.ok(!extra.seen.some((x) => x.name === 'login'), 'the 33rd did not join');
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(players.every((p) => !p.closed), 'no player lost the slot');
  assert.strictEqual(idle.gotBytes, false);
  assert.strictEqual(idleClosed, false, 'the idle connection still waits');
});
