// A mineflayer bot joins and walks east across a chunk border with the
// control-state API. The server must take its moves: no teleport back, and
// its view follows one column east (the new columns at chunk x 11 arrive,
// those at chunk x -10 are unloaded), which the server does only for a
// position it accepted.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const mineflayer = require('mineflayer');
const { Vec3 } = require('vec3');
const { openServer, until } = require('./clients');

const VIEW = 10;

test('a mineflayer bot walks east into the next chunk', async (t) => {
  const server = await openServer(t);

  const bot = mineflayer.createBot({
    host: '127.0.0.1', port: server.port, username: 'Walker', auth: 'offline', version: '1.20.1',
  });
  bot.closed = false;
  bot.on('end', () => { bot.closed = true; });
  server.track(bot);  // its 'error' events fail the test
  const loaded = new Set();
  const unloaded = new Set();
  bot.on('chunkColumnLoad', (p) => loaded.add(p.x / 16 + ',' + p.z / 16));
  bot.on('chunkColumnUnload', (p) => unloaded.add(p.x / 16 + ',' + p.z / 16));

  // mineflayer's 'spawn' waits for a health update, which this server never
  // sends; the first forced move (the join's position packet) stands in.
  await new Promise((resolve, reject) => {
    bot.once('forcedMove', resolve);
    bot.once('end', (reason) => reject(new Error('bot ended before its first position: ' + reason)));
  });
  await until(() => loaded.size === (2 * VIEW + 1) ** 2, 'the initial view');
  await until(() => bot.entity.onGround, 'the bot landing');
  const start = bot.entity.position.clone();
  assert.deepStrictEqual([start.x, start.y, start.z], [8.5, -60, 8.5]);

  let forced = 0;
  bot.on('forcedMove', () => { forced += 1; });
  await bot.lookAt(new Vec3(1000, start.y + 1.62, start.z), true);
  bot.setControlState('forward', true);
  await until(() => bot.entity.position.x > 18, 'the bot passing x 18');
  bot.clearControlStates();
  await until(() => Math.abs(bot.entity.velocity.x) < 1e-3, 'the bot stopping');
  const end = bot.entity.position.clone();

  await t.test('the bot ends where it walked', async () => {
    assert.strictEqual(forced, 0, 'the server teleported the bot');
    assert.ok(end.x > 18, 'x ' + end.x);
    assert.ok(Math.abs(end.z - start.z) < 0.5, 'z ' + end.z);
    assert.strictEqual(end.y, -60);
    await new Promise((r) => setTimeout(r, 300));  // a few ticks for a late correction
    assert.strictEqual(forced, 0, 'the server teleported the bot');
    assert.ok(bot.entity.position.equals(end), 'the bot was moved to ' + bot.entity.position);
  });

  await t.test('the view follows into chunk 1: column x 11 loads, x -10 unloads', async () => {
    const ring = (cx) => Array.from({ length: 2 * VIEW + 1 }, (_, i) => cx + ',' + (i - VIEW));
    await until(() => ring(VIEW + 1).every((k) => loaded.has(k)), 'the columns at chunk x 11');
    await until(() => ring(-VIEW).every((k) => unloaded.has(k)), 'the unloads at chunk x -10');
    assert.strictEqual(loaded.size, (2 * VIEW + 1) * (2 * VIEW + 2), 'no other column arrives');
    assert.strictEqual(unloaded.size, 2 * VIEW + 1, 'no other column unloads');
  });
});
