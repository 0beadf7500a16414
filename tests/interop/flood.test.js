// A hostile client floods refused commands and completion requests, far
// beyond what a person types, while an honest player chats twice a second
// for longer than the keep-alive interval. The server answers the flooder
// within its request budget (a burst, then one request a tick), keeps what
// is beyond it waiting in a small queue and what finds the queue full
// unread in his socket, and disconnects him with a reason once he has been
// held back so for 80 ticks; the honest player's chat comes back at once
// and his first keep-alive ping comes on schedule. About 17 s. A player
// whose client sends a hiccup's worth of typing at once has every command
// answered and every chat line delivered, in order.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openServer, received, until } = require('./clients');

const INTERVAL = 15000;  // the server's keep-alive interval
const LATE = 5000;       // room for a slow join and a busy machine
const FLOOD_MS = INTERVAL + 1500;
const BURST = 8;         // the request budget: 8 at once, then one a tick
const QUEUE = 8;         // requests that may wait for the budget
const HELD_TICKS = 80;   // ticks a client may stay held back before the kick
const TOO_MANY = 'Too many chat messages and commands sent at once';
const REFUSED = 'Unknown or incomplete command, see below for error';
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

// The chat lines and command refusals a client got, without the refusals'
// context lines.
function answers(client) {
  return chatTexts(client).filter((text) => text === REFUSED || /^<\w+> /.test(text));
}

function kickReason(client) {
  const kicks = received(client, 'kick_disconnect');
  return kicks.length === 0 ? null : JSON.parse(kicks[0].data.reason).text;
}

test('a flood of requests costs the flooder his place, not the others their service',
  async (t) => {
    const server = await openServer(t);
    const honest = server.join('Honest');
    const flooder = server.join('Flooder');
    await until(() => received(honest, 'position').length > 0 && received(flooder, 'position').length > 0,
      'both players in the world');

    // 40 commands and 40 completions every 20 ms: 100 of each a tick, under
    // the per-tick packet cap, until the server drops the flooder.
    const flood = setInterval(() => {
      if (flooder.closed || kickReason(flooder) !== null) return;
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
      sentAt.set(text, performance.now());
      chat(honest, text);
    }, 500);
    const echoes = new Map();
    honest.on('packet', (data, meta) => {
      if (meta.name !== 'system_chat') return;
      const text = JSON.parse(data.content).text.replace(/^<Honest> /, '');
      if (sentAt.has(text) && !echoes.has(text)) echoes.set(text, performance.now() - sentAt.get(text));
    });
    await new Promise((r) => setTimeout(r, FLOOD_MS));
    clearInterval(talk);
    clearInterval(flood);
    await until(() => echoes.size === sentAt.size, 'the last echo');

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

    await t.test('the flooder is answered one request a tick while held back, then told why and dropped', () => {
      // The burst, then one request in each of the 80 ticks he is held back
      // (a few more when his queue took a few ticks to fill).
      const answered = received(flooder, 'tab_complete').length +
        chatTexts(flooder).filter((text) => text === REFUSED).length;
      assert.ok(answered >= BURST + HELD_TICKS && answered <= BURST + QUEUE + HELD_TICKS, answered + ' answers');
      assert.strictEqual(kickReason(flooder), TOO_MANY);
      assert.strictEqual(flooder.closed, true);
      // Dropped while still writing, the flooder may see his connection
      // reset or ended under him: expected for him, an error for anybody else.
      flooder.errors = flooder.errors.filter(
        (err) => !/ECONNRESET|EPIPE|ended by the other party/.test(String(err) + ' ' + (err.code || '')));
    });
  });

test('what a client sends at once is all answered, in order', async (t) => {
  const server = await openServer(t);
  const alice = server.join('Alice');
  await until(() => received(alice, 'position').length > 0, 'Alice in the world');

  // Two chat lines and a command, then after a pause a hiccup's typing:
  // twenty completion requests with two commands and a line among them.
  chat(alice, 'one');
  chat(alice, 'two');
  command(alice, 'time set day');
  await until(() => answers(alice).length >= 3, 'the first three answers');
  await new Promise((r) => setTimeout(r, 1000));  // the budget grows back whole
  for (let i = 1; i <= 20; i += 1) {
    alice.write('tab_complete', { transactionId: i, text: '/ti' });
    if (i === 10 || i === 20) command(alice, 'time set day');
  }
  chat(alice, 'three');
  await until(() => answers(alice).length >= 6, 'the hiccup\'s answers');

  await t.test('every command answered and every line delivered, in order', () => {
    assert.deepStrictEqual(answers(alice), ['<Alice> one', '<Alice> two', REFUSED, REFUSED, REFUSED,
      '<Alice> three']);
  });
  await t.test('completions are answered up to the newest one', async () => {
    await until(() => received(alice, 'tab_complete').some((p) => p.data.transactionId === 20),
      'the newest completion');
    const ids = received(alice, 'tab_complete').map((p) => p.data.transactionId);
    assert.deepStrictEqual(ids.slice(0, BURST), [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.ok(ids.length <= 20, ids.join(' '));
  });
  await t.test('nobody is dropped', () => {
    assert.strictEqual(kickReason(alice), null);
    assert.strictEqual(alice.closed, false);
  });
});
