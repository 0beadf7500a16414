// Players for the interop tests: minecraft-protocol clients that confirm
// teleports and record what they receive, a wait on received packets and a
// polling wait (each bounded by the work's idle time: idle.js), and a
// server whose
// clean-up ends every client before it stops the server and then fails the
// test when any client reported an error (a packet it could not read, a
// broken connection).
'use strict';
const assert = require('node:assert');
const crypto = require('node:crypto');
const mc = require('minecraft-protocol');
const { idleBounded, WAIT_BOUND_MS } = require('./idle');
const { startServer } = require('./server');

// Calling end() on a client whose connection is already closed leaves a
// 30 s timer that keeps the test process alive, so clean-up ends only the
// clients still connected, and does so before the server closes them.
async function openServer(t, options) {
  const server = await startServer(options);
  const tracked = [];
  // client: anything with end(), a `closed` flag that its 'end' event sets
  // and 'error' events.
  server.track = (client) => {
    watchErrors(client);
    tracked.push(client);
    return client;
  };
  server.join = (username, extra = {}) => server.track(join(server.port, username, extra));
  t.after(async () => {
    for (const client of tracked) if (!client.closed) client.end();
    await server.stop();
    for (const client of tracked) assert.deepStrictEqual(client.errors.map(String), [], 'client errors');
  });
  return server;
}

// `seen` lists every packet as {name, data, at} (at: milliseconds since the
// client was made, on the monotonic clock the server times itself by: a step
// of the wall clock, as a virtual machine's after a pause, moves neither); `columns` counts map_chunk packets.
function join(port, username, extra = {}) {
  const client = mc.createClient({
    host: '127.0.0.1', port, username, auth: 'offline', version: '1.20.1', ...extra,
  });
  const born = performance.now();
  watchErrors(client);
  client.seen = [];
  client.columns = 0;
  client.closed = false;
  client.on('end', () => { client.closed = true; });
  client.on('packet', (data, meta) => {
    client.seen.push({ name: meta.name, data, at: performance.now() - born });
    if (meta.name === 'map_chunk') client.columns += 1;
    if (meta.name === 'position') client.write('teleport_confirm', { teleportId: data.teleportId });
  });
  return client;
}

// Keeps the client's 'error' events in `client.errors` (once per client).
function watchErrors(client) {
  if (client.errors) return client;
  client.errors = [];
  client.on('error', (err) => client.errors.push(err));
  return client;
}

function received(client, name) {
  return client.seen.filter((p) => p.name === name);
}

// Resolves as soon as pred() holds, tested now and after every packet that
// one of `clients` receives (once that client has recorded it in `seen`);
// rejects naming `what` once the test's work has sat idle for the bound
// (idle.js).
async function untilSeen(clients, pred, what) {
  const wait = idleBounded(pred, what);
  for (const c of clients) c.on('packet', wait.poke);
  try {
    await wait.promise;
  } finally {
    for (const c of clients) c.off('packet', wait.poke);
  }
}

// For what no packet announces (a file written, time passing): polls pred(),
// and rejects naming `what` once the test's work has sat idle for boundMs
// (idle.js). A wait for one of the server's timers gives the timer's length
// plus WAIT_BOUND_MS: the server idles through it.
function until(pred, what, boundMs = WAIT_BOUND_MS) {
  // A call in the older form, until(pred, ms, what), would give up at once.
  if (typeof what !== 'string' || typeof boundMs !== 'number') {
    throw new TypeError('until(pred, what, boundMs): what names the wait');
  }
  return idleBounded(pred, what, boundMs).promise;
}

// The library's server-list ping of the server on `port`. Its time-out is
// the library's own, on the wall clock: set to the bound of a wait, far
// beyond what a ping takes on a busy machine.
function ping(port) {
  return mc.ping({ host: '127.0.0.1', port, version: '1.20.1', closeTimeout: WAIT_BOUND_MS });
}

// A server (options as openServer) with Alice and Bob joined, placed and
// sent the column they stand in (the server reads no block for a player in
// a column he has not been sent).
async function twoPlayers(t, options) {
  const server = await openServer(t, options);
  const alice = server.join('Alice');
  const bob = server.join('Bob');
  const ready = (client) => received(client, 'position').length > 0 &&
    received(client, 'map_chunk').some((p) => p.data.x === 0 && p.data.z === 0);
  await untilSeen([alice, bob], () => ready(alice) && ready(bob), 'both players in the world');
  return { server, alice, bob };
}

// A block_dig request from the client (face up).
function dig(client, status, location, sequence) {
  client.write('block_dig', { status, location, face: 1, sequence });
}

// The name-based (version 3) UUID of "OfflinePlayer:<name>", as the game
// computes a player's UUID in offline mode.
function offlineUuid(name) {
  const d = crypto.createHash('md5').update('OfflinePlayer:' + name).digest();
  d[6] = (d[6] & 0x0f) | 0x30;
  d[8] = (d[8] & 0x3f) | 0x80;
  const h = d.toString('hex');
  return [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join('-');
}

module.exports = {
  openServer, join, ping, received, untilSeen, until, watchErrors, twoPlayers, dig, offlineUuid, WAIT_BOUND_MS,
};
