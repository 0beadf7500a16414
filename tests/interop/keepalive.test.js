// Keep-alive against a real client library: the server pings one interval
// (15 s) after the join and then again one interval after each answer; a
// client that answers stays, one that does not is kicked with "Timed out"
// once the time-out (30 s) after the unanswered ping has passed. Both run at
// once against one server, so the file takes about 46 s.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openServer, received, until, WAIT_BOUND_MS } = require('./clients');

const INTERVAL = 15000;
const TIMEOUT = 30000;
// Packet times are counted from the client's creation, before the server
// joined it, so the server's lower bounds hold for them exactly; upper bounds
// leave room for a slow join and a busy machine.
const LATE = 5000;

test('keep-alive: answered pings keep a player, a silent one is timed out',
  async (t) => {
    const server = await openServer(t);
    const answering = server.join('Answering');
    // keepAlive: false stops the library from answering the server's pings.
    const silent = server.join('Silent', { keepAlive: false });
    await until(() => received(answering, 'login').length && received(silent, 'login').length, 'both joins');

    // The server idles through its own interval and time-out: they come on
    // top of the bound of a wait.
    await until(() => received(silent, 'kick_disconnect').length > 0, 'the time-out kick',
      INTERVAL + TIMEOUT + WAIT_BOUND_MS);
    // A few more ticks: the answering player must outlive the silent one.
    await new Promise((r) => setTimeout(r, 500));

    await t.test('the silent client gets one ping, then the kick after the time-out', async () => {
      const pings = received(silent, 'keep_alive');
      assert.strictEqual(pings.length, 1, 'no second ping while one is unanswered');
      const pinged = pings[0].at;
      assert.ok(pinged >= INTERVAL && pinged < INTERVAL + LATE, 'first ping at ' + pinged + ' ms');
      const kicked = received(silent, 'kick_disconnect')[0].at;
      assert.ok(kicked > INTERVAL + TIMEOUT, 'kicked at ' + kicked + ' ms');
      assert.ok(kicked < pinged + TIMEOUT + LATE, 'kicked ' + (kicked - pinged) + ' ms after the ping');
      const reason = received(silent, 'kick_disconnect')[0].data.reason;
      assert.deepStrictEqual(JSON.parse(reason), { text: 'Timed out' });
      await until(() => silent.closed, 'the connection to close');
    });

    await t.test('the answering client keeps being pinged and stays connected', () => {
      assert.strictEqual(answering.closed, false);
      assert.strictEqual(received(answering, 'kick_disconnect').length, 0);
      const ids = received(answering, 'keep_alive').map((p) => BigInt(p.data.keepAliveId));
      assert.ok(ids.length >= 2, ids.length + ' pings');
      // Ids are the server's clock at sending: one interval apart at least.
      for (let i = 1; i < ids.length; i += 1) {
        assert.ok(ids[i] - ids[i - 1] >= BigInt(INTERVAL), 'ping ' + i + ' came early');
      }
      const first = received(answering, 'keep_alive')[0].at;
      assert.ok(first >= INTERVAL && first < INTERVAL + LATE, 'first ping at ' + first + ' ms');
    });
  });
