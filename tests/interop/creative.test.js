// A mineflayer bot in creative fills hotbar slot 36 with a named sword,
// main slot 20 with named apples and the helmet slot through its creative
// API (which takes slots up to 44: no off hand): the server answers each creative set with the slot as
// it holds it, so bot.creative.setInventorySlot resolves (it waits for that
// answer) and the bot's inventory holds each stack; save-all writes them to
// the player's file with their tags and the game's Slot numbers, and the
// bot's next join is shown every one of them.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const mineflayer = require('mineflayer');
const nbt = require('prismarine-nbt');
const { openServer, until, offlineUuid } = require('./clients');

const levelDat = zlib.gzipSync(nbt.writeUncompressed({ type: 'compound', name: '', value: {
  Data: { type: 'compound', value: {
    SpawnX: { type: 'int', value: 8 }, SpawnY: { type: 'int', value: -60 }, SpawnZ: { type: 'int', value: 8 },
  } },
} }));
const NAME = '{"text":"Edge"}';

test('a creative set from mineflayer is answered, held and saved', async (t) => {
  const server = await openServer(t, { properties: 'gamemode=creative\n', files: { 'world/level.dat': levelDat } });
  const bot = mineflayer.createBot({
    host: '127.0.0.1', port: server.port, username: 'Maker', auth: 'offline', version: '1.20.1',
  });
  server.track(bot);
  // mineflayer's 'spawn' waits for a health update, which this server never
  // sends; the first forced move (the join's position packet) stands in.
  await new Promise((resolve, reject) => {
    bot.once('forcedMove', resolve);
    bot.once('end', (reason) => reject(new Error('bot ended before its first position: ' + reason)));
  });
  await until(() => bot.game && bot.game.gameMode === 'creative', 'creative mode');
  const Item = require('prismarine-item')(bot.registry);
  const sword = new Item(bot.registry.itemsByName.diamond_sword.id, 1, 0, {
    type: 'compound', name: '', value: { display: { type: 'compound', value: { Name: { type: 'string', value: NAME } } } },
  });

  const apples = new Item(bot.registry.itemsByName.apple.id, 16, 0, {
    type: 'compound', name: '', value: { display: { type: 'compound', value: { Name: { type: 'string', value: '{"text":"Gold"}' } } } },
  });
  const stacks = [
    [36, sword], [20, apples],
    [5, new Item(bot.registry.itemsByName.iron_helmet.id, 1)],
  ];
  for (const [slot, item] of stacks) {
    await bot.creative.setInventorySlot(slot, item);  // rejects after 5 s without the server's answer
  }
  const held = bot.inventory.slots[36];
  assert.ok(held, 'slot 36 is empty');
  assert.strictEqual(held.name, 'diamond_sword');
  assert.strictEqual(held.count, 1);
  assert.strictEqual(nbt.simplify(held.nbt).display.Name, NAME);
  for (const [slot, item] of stacks) {
    const got = bot.inventory.slots[slot];
    assert.ok(got, 'slot ' + slot + ' is empty');
    assert.deepStrictEqual([got.name, got.count], [item.name, item.count], 'slot ' + slot);
  }

  const saved = server.waitFor('Saved the game');
  server.command('save-all');
  await saved;
  const file = path.join(server.dir, 'world/playerdata/' + offlineUuid('Maker') + '.dat');
  const data = nbt.simplify((await nbt.parse(fs.readFileSync(file))).parsed);
  const bySlot = new Map(data.Inventory.map((e) => [e.Slot, e]));
  assert.strictEqual(data.Inventory.length, 3);
  const entry = bySlot.get(0);
  assert.deepStrictEqual([entry.Slot, entry.id, entry.Count], [0, 'minecraft:diamond_sword', 1]);
  assert.deepStrictEqual(entry.tag, nbt.simplify(held.nbt), 'the tag the bot holds');
  assert.strictEqual(entry.tag.display.Name, NAME);
  assert.deepStrictEqual([bySlot.get(20).id, bySlot.get(20).Count, bySlot.get(20).tag.display.Name],
    ['minecraft:apple', 16, '{"text":"Gold"}']);
  assert.deepStrictEqual([bySlot.get(103).id, bySlot.get(103).Count], ['minecraft:iron_helmet', 1]);

  // The next join shows every slot.
  const left = server.waitFor('Maker left the game');
  bot.quit();
  await left;
  const again = mineflayer.createBot({
    host: '127.0.0.1', port: server.port, username: 'Maker', auth: 'offline', version: '1.20.1',
  });
  server.track(again);
  await until(() => stacks.every(([slot]) => again.inventory && again.inventory.slots[slot]),
    'every slot shown at the join');
  for (const [slot, item] of stacks) {
    assert.deepStrictEqual([again.inventory.slots[slot].name, again.inventory.slots[slot].count],
      [item.name, item.count], 'slot ' + slot);
  }
});
