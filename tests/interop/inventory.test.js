// A real client library's inventory traffic: a click the server does not
// take is answered with the inventory it holds, and a creative item named
// with characters outside the basic plane (sent as standard UTF-8) is saved
// as text the game's own NBT reader (Java's modified UTF-8) reads.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const nbt = require('prismarine-nbt');
const registry = require('prismarine-registry')('1.20.1');

const { openServer, received, untilSeen, offlineUuid } = require('./clients');

const DIRT = registry.itemsByName.dirt.id;
const SWORD = registry.itemsByName.diamond_sword.id;
const fileOf = (name) => 'world/playerdata/' + offlineUuid(name) + '.dat';
const gzipNbt = (value) => zlib.gzipSync(nbt.writeUncompressed({ type: 'compound', name: '', value }));
const levelDat = gzipNbt({ Data: { type: 'compound', value: {
  SpawnX: { type: 'int', value: 8 }, SpawnY: { type: 'int', value: -60 }, SpawnZ: { type: 'int', value: 8 },
} } });
const dirtFile = gzipNbt({ Inventory: { type: 'list', value: { type: 'compound', value: [{
  Slot: { type: 'byte', value: 0 }, id: { type: 'string', value: 'minecraft:dirt' }, Count: { type: 'byte', value: 12 },
}] } } });

// java.io.DataInputStream.readUTF's rules: 1-, 2- and 3-byte forms only
// (no 4-byte form, no lead byte 10xxxxxx or 1111xxxx, no cut sequence).
function readUtf(buf, start, len) {
  let s = '';
  for (let i = start; i < start + len;) {
    const c = buf[i];
    const need = c < 0x80 ? 0 : (c & 0xe0) === 0xc0 ? 1 : (c & 0xf0) === 0xe0 ? 2 : -1;
    if (need < 0 || i + need >= start + len) throw new Error('malformed text at byte ' + i);
    let code = need === 0 ? c : c & (need === 1 ? 0x1f : 0x0f);
    for (let k = 1; k <= need; ++k) {
      if ((buf[i + k] & 0xc0) !== 0x80) throw new Error('malformed text at byte ' + (i + k));
      code = (code << 6) | (buf[i + k] & 0x3f);
    }
    s += String.fromCharCode(code);
    i += need + 1;
  }
  return s;
}

// Every name and string of an uncompressed NBT document, decoded as the
// game decodes them; throws on the first one the game would refuse.
function javaTexts(buf) {
  const texts = [];
  let pos = 0;
  const text = () => {
    const len = buf.readUInt16BE(pos);
    texts.push(readUtf(buf, pos + 2, len));
    pos += 2 + len;
  };
  const sizes = { 1: 1, 2: 2, 3: 4, 4: 8, 5: 4, 6: 8 };
  const payload = (type) => {
    if (sizes[type]) { pos += sizes[type]; return; }
    if (type === 7 || type === 11 || type === 12) {
      const n = buf.readInt32BE(pos);
      pos += 4 + n * (type === 7 ? 1 : type === 11 ? 4 : 8);
    } else if (type === 8) {
      text();
    } else if (type === 9) {
      const elem = buf[pos];
      const n = buf.readInt32BE(pos + 1);
      pos += 5;
      for (let i = 0; i < n; ++i) payload(elem);
    } else if (type === 10) {
      for (let t = buf[pos++]; t !== 0; t = buf[pos++]) {
        text();
        payload(t);
      }
    } else {
      throw new Error('unknown tag ' + type);
    }
  };
  const root = buf[pos++];
  text();
  payload(root);
  return texts;
}

test('a click the server does not take is answered with the inventory it holds', async (t) => {
  const server = await openServer(t, {
    properties: 'gamemode=survival\n', files: { 'world/level.dat': levelDat, [fileOf('Alice')]: dirtFile },
  });
  const alice = server.join('Alice');
  await untilSeen([alice], () => received(alice, 'update_view_position').length > 0 &&
    received(alice, 'set_slot').length > 0, 'the join with the dirt in slot 0');
  // A shift-click of hotbar slot 0 (window slot 36): the client has already
  // moved the dirt to main slot 9.
  alice.write('window_click', {
    windowId: 0, stateId: 0, slot: 36, mouseButton: 0, mode: 1,
    changedSlots: [{ location: 36, item: { present: false } },
      { location: 9, item: { present: true, itemId: DIRT, itemCount: 12 } }],
    cursorItem: { present: false },
  });
  await untilSeen([alice], () => received(alice, 'window_items').length > 0, 'the answer');
  const w = received(alice, 'window_items')[0].data;
  assert.strictEqual(w.windowId, 0);
  assert.strictEqual(w.items.length, 46);
  w.items.forEach((item, slot) => {
    if (slot === 36) {
      assert.deepStrictEqual([item.present, item.itemId, item.itemCount], [true, DIRT, 12]);
    } else {
      assert.strictEqual(item.present, false, 'slot ' + slot);
    }
  });
  assert.strictEqual(w.carriedItem.present, false);
});

test('a creative name sent as standard UTF-8 is saved as the game reads it', async (t) => {
  const server = await openServer(t, { properties: 'gamemode=creative\n', files: { 'world/level.dat': levelDat } });
  const alice = server.join('Alice');
  await untilSeen([alice], () => received(alice, 'update_view_position').length > 0, 'the join');
  const name = '{"text":"Sword \u{1F600}"}';
  const tag = { type: 'compound', name: '', value: { display: { type: 'compound', value: {
    Name: { type: 'string', value: name } } } } };
  alice.write('set_creative_slot', { slot: 36, item: { present: true, itemId: SWORD, itemCount: 1, nbtData: tag } });
  alice.write('set_creative_slot', { slot: 37, item: { present: true, itemId: DIRT, itemCount: 64 } });
  const file = path.join(server.dir, fileOf('Alice'));
  // The stacks are taken in the tick that reads them: save until the file holds the later one.
  const saved = () => fs.existsSync(file) && zlib.gunzipSync(fs.readFileSync(file)).includes(Buffer.from('minecraft:dirt'));
  for (let tries = 0; tries < 20 && !saved(); ++tries) {
    const done = server.waitFor('Saved the game');
    server.command('save-all');
    await done;
  }
  assert.ok(saved(), 'the save with both stacks');
  const raw = zlib.gunzipSync(fs.readFileSync(file));
  assert.ok(!raw.includes(Buffer.from('\u{1F600}', 'utf8')), 'no 4-byte sequence in the file');
  const texts = javaTexts(raw);  // throws on a text the game would refuse
  assert.ok(texts.includes(name), 'the name reads back whole as the game reads it');
});
