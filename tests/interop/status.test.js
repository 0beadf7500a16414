// The server-list ping against a MOTD holding bytes that are not UTF-8: the
// reply is valid UTF-8 (a strict decoder accepts it), and a real client shows
// each bad byte as U+FFFD.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { ping } = require('./clients');
const { idleBounded } = require('./idle');
const { startServer } = require('./server');

function varint(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n !== 0) b |= 0x80;
    out.push(b);
  } while (n !== 0);
  return Buffer.from(out);
}

function frame(id, body) {
  const inner = Buffer.concat([varint(id), body]);
  return Buffer.concat([varint(inner.length), inner]);
}

function readVarint(buf, at) {
  let value = 0;
  for (let i = 0; i < 5; i += 1) {
    if (at + i >= buf.length) return null;
    value |= (buf[at + i] & 0x7f) << (7 * i);
    if ((buf[at + i] & 0x80) === 0) return { value, next: at + i + 1 };
  }
  throw new Error('bad VarInt');
}

// The raw bytes of the status response's JSON text; rejects once the work
// has sat idle for the bound of a wait before it came (idle.js).
async function rawStatus(port) {
  const sock = net.connect(port, '127.0.0.1');
  let failed = null;
  let text = null;
  const wait = idleBounded(() => {
    if (failed) throw failed;
    return text !== null;
  }, 'the status response');
  let got = Buffer.alloc(0);
  sock.on('error', (err) => {
    failed = err;
    wait.poke();
  });
  sock.on('connect', () => {
    const host = Buffer.from('127.0.0.1');
    const port16 = Buffer.from([port >> 8, port & 0xff]);
    sock.write(frame(0, Buffer.concat([varint(763), varint(host.length), host, port16, varint(1)])));
    sock.write(frame(0, Buffer.alloc(0)));
  });
  sock.on('data', (d) => {
    got = Buffer.concat([got, d]);
    const len = readVarint(got, 0);
    if (!len || got.length < len.next + len.value) return;
    const id = readVarint(got, len.next);
    const strLen = readVarint(got, id.next);
    text = got.subarray(strLen.next, strLen.next + strLen.value);
    wait.poke();
  });
  try {
    await wait.promise;
  } finally {
    sock.destroy();
  }
  return text;
}

test('a MOTD with invalid UTF-8 reaches the client as valid text', async (t) => {
  const motd = Buffer.concat([
    Buffer.from('motd=caf\u00e9 '),
    Buffer.from([0xff, 0xc3, 0x22, 0x20, 0xed, 0xa0, 0x80, 0xf4, 0x90, 0x80, 0x80]),
    Buffer.from('!\n'),
  ]);
  const server = await startServer({ properties: motd });
  t.after(() => server.stop());
  const want = 'caf\u00e9 \ufffd\ufffd" ' + '\ufffd'.repeat(7) + '!';

  const raw = await rawStatus(server.port);
  const text = new TextDecoder('utf-8', { fatal: true }).decode(raw);  // throws on any invalid sequence
  assert.deepStrictEqual(JSON.parse(text).description, { text: want });

  const res = await ping(server.port);
  assert.deepStrictEqual(res.description, { text: want });
  assert.strictEqual(res.version.protocol, 763);
});
