// A hostile client floods refused commands and completion requests, far
// beyond what a person types, for longer than the keep-alive interval,
// while an honest player chats twice a second. The server answers the
// flooder only within its request budget (a burst, then one request a
// tick) and drops the rest unanswered; the honest player's chat comes back
// at once and his first keep-alive ping comes on schedule. About 17 s.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openServer, received, until } = require('./clients');

const INTERVAL = 15000;  // the server's keep-alive interval
const LATE = 5000;       // room for a slow join and a busy machine
const FLOOD_MS = INTERVAL + 1500;
const BURST = 8;         // the request budget: 8 at once, then one a tick
const TICK_MS = 50;
const ECHO_MS = 2000;

const refused = 'time set ' + 'x'.repeat(237);  // 246 bytes, refused to a non-operator

function command(client, text) {
  client.write('chat_command', {
    command: text, timestamp: BigInt(Date.now()), salt: 0n, argumentSignatures: [],
    messageCount: 0, acknowledged: Buffer.alloc(3),
  });
}

function chat(client, text) {
  client.write('chat_message', {
    message: text, timestamp: BigInt(Date.now()), salt: 0n, offset: 0, acknowledged: Buffer.alloc(3),
  });
}

function chatTexts(client) {
  return received(client, 'system_chat').map((p) => JSON.parse(p.data.content).text);
}

test('a flood of requests costs the flooder his answers, not the others their service',
  { timeout: FLOOD_MS + 20000 }, async (t) => {
    const server = await openServer(t);
    const honest = server.join('Honest');
    const flooder = server.join('Flooder');
    await until(() => received(honest, 'position').length > 0 && received(flooder, 'position').length > 0,
      5000, 'both players in the world');

    // 40 commands and 40 completions every 20 ms: 100 of each a tick, under
    // the per-tick packet cap, so nothing is left queued when it stops.
    const started = Date.now();
    const flood = setInterval(() => {
      for (let i = 0; i < 40; i += 1) {
        command(flooder, refused);
        flooder.write('tab_complete', { transactionId: i, text: '/' });
      }
    }, 20);
    const sentAt = new Map();
    let line = 0;
    const talk = setInterval(() => {
      const text = 'honest line ' + line;
      line += 1;
      sentAt.set(text, Date.now());
      chat(honest, text);
    }, 500);
    const echoes = new Map();
    honest.on('packet', (data, meta) => {
      if (meta.name !== 'system_chat') return;
      const text = JSON.parse(data.content).text.replace(/^<Honest> /, '');
      if (sentAt.has(text) && !echoes.has(text)) echoes.set(text, Date.now() - sentAt.get(text));
    });
    await new Promise((r) => setTimeout(r, FLOOD_MS));
    clearInterval(talk);
    clearInterval(flood);
    const flooded = Date.now() - started;
    await until(() => echoes.size === sentAt.size, ECHO_MS, 'the last echo');

    await t.test('the honest player\'s lines all come back at once', () => {
      const slow = [...echoes].filter(([, ms]) => ms > ECHO_MS);
      assert.deepStrictEqual(slow, []);
      assert.ok(sentAt.size >= 30, sentAt.size + ' lines');
    });

    await t.test('the honest player is pinged on schedule and stays', () => {
      const pings = received(honest, 'keep_alive');
      assert.ok(pings.length >= 1, 'no keep-alive ping');
      assert.ok(pings[0].at >= INTERVAL && pings[0].at < INTERVAL + LATE, 'first ping at ' + pings[0].at + ' ms');
      assert.strictEqual(received(honest, 'kick_disconnect').length, 0);
      assert.strictEqual(honest.closed, false);
    });

    await t.test('the flooder is answered within his budget only, and not kicked', () => {
      const answered = received(flooder, 'tab_complete').length +
        chatTexts(flooder).filter((text) => text === 'Unknown or incomplete command, see below for error').length;
      const ticks = Math.ceil(flooded / TICK_MS) + 20;  // a second of slack for late ticks
      assert.ok(answered <= BURST + ticks, answered + ' answers in ' + flooded + ' ms');
      assert.ok(answered >= (flooded / TICK_MS) / 4, 'only ' + answered + ' answers in ' + flooded + ' ms');
      assert.strictEqual(received(flooder, 'kick_disconnect').length, 0);
      assert.strictEqual(flooder.closed, false);
    });
  });
