// Player commands through a real client library: the command tree each
// client receives for its operator level (and again after "op"), command
// replies and error lines, the time fan-out, say, teleport and gamemode for
// oneself and for targets, tab completion, and a game-mode change in the
// tab list that mineflayer keeps.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const mineflayer = require('mineflayer');
const { openServer, until } = require('./clients');

function command(client, text) {
  client.write('chat_command', {
    command: text, timestamp: BigInt(Date.now()), salt: 0n, argumentSignatures: [],
    messageCount: 0, acknowledged: Buffer.alloc(3),
  });
}

// The chat lines a client received, each as its parsed JSON component.
function lines(client) {
  return client.seen.filter((p) => p.name === 'system_chat').map((p) => JSON.parse(p.data.content));
}

function hasLine(client, pred) {
  return lines(client).some(pred);
}

function trees(client) {
  return client.seen.filter((p) => p.name === 'declare_commands').map((p) => p.data);
}

// The root's children by name in a declare-commands packet.
function rootNames(tree) {
  const root = tree.nodes[tree.rootIndex];
  return root.children.map((i) => tree.nodes[i].extraNodeData.name);
}

test('player commands', async (t) => {
  const server = await openServer(t);
  const alice = server.join('Alice');
  const bob = server.join('Bob');
  await until(() => trees(alice).length >= 1 && trees(bob).length >= 1, 'the command trees');
  await until(() => alice.seen.some((p) => p.name === 'position') &&
    bob.seen.some((p) => p.name === 'position'), 'both joined');

  await t.test('a player without rights gets an empty tree and the error lines', async () => {
    assert.strictEqual(trees(bob)[0].nodes.length, 1);
    command(bob, 'time set day');
    await until(() => hasLine(bob, (l) => l.color === 'gray'), 'the context line');
    const got = lines(bob).slice(-2);
    assert.deepStrictEqual(got, [
      { text: 'Unknown or incomplete command, see below for error', color: 'red' },
      { text: 'time set day<--[HERE]', color: 'gray' },
    ]);
  });

  await t.test('"op" sends the full tree at once', async () => {
    server.command('op Alice');
    await until(() => trees(alice).length >= 2, 'a second tree');
    const tree = trees(alice)[1];
    assert.strictEqual(tree.nodes.length, 32);
    assert.deepStrictEqual(rootNames(tree), ['gamemode', 'say', 'teleport', 'time', 'tp']);
    const tp = tree.nodes.find((n) => n.extraNodeData && n.extraNodeData.name === 'tp');
    assert.strictEqual(tree.nodes[tp.redirectNode].extraNodeData.name, 'teleport');
  });

  await t.test('time set and query reply, and everybody hears the time', async () => {
    const before = bob.seen.length;
    command(alice, 'time set day');
    await until(() => hasLine(alice, (l) => l.text === 'Set the time to 1000'), 'the reply');
    await until(() => bob.seen.slice(before).some((p) => p.name === 'update_time' &&
      Number(p.data.time) >= 1000 && Number(p.data.time) < 1100), 'the time at Bob');
    command(alice, 'time query daytime');
    await until(() => hasLine(alice, (l) => /^The time is \d+$/.test(l.text)), 'the query reply');
    const n = Number(lines(alice).find((l) => /^The time is/.test(l.text)).text.slice(12));
    assert.ok(n >= 1000 && n < 1200, 'daytime ' + n);
  });

  await t.test('say reaches the other player', async () => {
    command(alice, 'say hello there');
    await until(() => hasLine(bob, (l) => l.text === '[Alice] hello there'), 'the say line');
  });

  await t.test('tp moves the sender and names the place', async () => {
    const before = alice.seen.length;
    command(alice, 'tp 10 64 10');
    await until(() => hasLine(alice, (l) => l.text === 'Teleported Alice to 10.5, 64, 10.5'), 'the reply');
    const pos = alice.seen.slice(before).find((p) => p.name === 'position');
    assert.ok(pos, 'a position packet');
    assert.deepStrictEqual([pos.data.x, pos.data.y, pos.data.z, pos.data.flags], [10.5, 64, 10.5, 0x18]);
  });

  await t.test('gamemode changes the own abilities', async () => {
    const before = alice.seen.length;
    command(alice, 'gamemode creative');
    await until(() => hasLine(alice, (l) => l.text === 'Set own game mode to Creative Mode'), 'the reply');
    const got = alice.seen.slice(before);
    const change = got.find((p) => p.name === 'game_state_change');
    assert.deepStrictEqual([change.data.reason, change.data.gameMode], ['change_game_mode', 1]);
    assert.strictEqual(got.find((p) => p.name === 'abilities').data.flags, 0x0D);
  });

  await t.test('tp @a brings everybody to a player; an unknown name finds nobody', async () => {
    const before = bob.seen.length;
    command(alice, 'tp @a Alice');
    await until(() => hasLine(alice, (l) => l.text === 'Teleported 2 entities to Alice'), 'the reply');
    // Bob's packets travel on his own connection: they need not be in
    // before Alice's reply is.
    const moved = () => bob.seen.slice(before).find((p) => p.name === 'position');
    await until(() => moved() !== undefined, 'Bob was moved');
    const pos = moved();
    assert.deepStrictEqual([pos.data.x, pos.data.y, pos.data.z, pos.data.flags], [10.5, 64, 10.5, 0]);
    command(alice, 'gamemode creative Nobody');
    await until(() => hasLine(alice, (l) => l.text === 'No player was found' && l.color === 'red'),
      'the failure');
  });

  await t.test('gamemode for another player changes his abilities and tells him', async () => {
    const before = bob.seen.length;
    command(alice, 'gamemode creative Bob');
    await until(() => hasLine(alice, (l) => l.text === "Set Bob's game mode to Creative Mode"), 'the reply');
    await until(() => hasLine(bob, (l) => l.text === 'Your game mode has been updated to Creative Mode'),
      'the notice');
    const abilities = bob.seen.slice(before).find((p) => p.name === 'abilities');
    assert.strictEqual(abilities.data.flags, 0x0D);
  });

  await t.test('tab completion of "/gam" offers gamemode', async () => {
    alice.write('tab_complete', { transactionId: 41, text: '/gam' });
    await until(() => alice.seen.some((p) => p.name === 'tab_complete'), 'the completion');
    const reply = alice.seen.find((p) => p.name === 'tab_complete').data;
    assert.strictEqual(reply.transactionId, 41);
    assert.deepStrictEqual([reply.start, reply.length], [1, 3]);
    assert.deepStrictEqual(reply.matches.map((m) => m.match), ['gamemode']);
  });

  await t.test('"deop" takes the tree away again', async () => {
    const n = trees(alice).length;
    server.command('deop Alice');
    await until(() => trees(alice).length > n, 'another tree');
    assert.strictEqual(trees(alice)[n].nodes.length, 1);
  });
});

// The tab list as mineflayer keeps it (bot.players): a game-mode change
// reaches a player who already holds the entry, and one who comes later is
// given the entry with the new mode.
test('gamemode shows in the other players\' tab lists', async (t) => {
  const server = await openServer(t);
  const alice = server.join('Alice');
  await until(() => alice.seen.some((p) => p.name === 'position'), 'Alice joined');
  server.command('op Alice');
  await server.waitFor('Made Alice a server operator');
  const bot = mineflayer.createBot({
    host: '127.0.0.1', port: server.port, username: 'Watcher', auth: 'offline', version: '1.20.1',
  });
  bot.closed = false;
  bot.on('end', () => { bot.closed = true; });
  server.track(bot);
  await until(() => bot.players && bot.players.Alice, 'Alice in the bot\'s tab list');
  const before = bot.players.Alice.gamemode;

  command(alice, 'gamemode spectator');
  await until(() => hasLine(alice, (l) => l.text === 'Set own game mode to Spectator Mode'), 'the reply');
  await t.test('the bot\'s entry for Alice turns spectator', async () => {
    assert.notStrictEqual(before, 3);
    await until(() => bot.players.Alice.gamemode === 3, 'gamemode 3 in the bot\'s tab list');
  });

  await t.test('a player joining later is given Alice as a spectator', async () => {
    const late = server.join('Late');
    const entry = () => late.seen.filter((p) => p.name === 'player_info').flatMap((p) => p.data.data)
      .find((d) => d.player && d.player.name === 'Alice');
    await until(() => entry(), 'Alice\'s entry at the late player');
    assert.strictEqual(entry().gamemode, 3);
  });
});
