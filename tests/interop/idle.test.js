// The interop waits' bound (idle.js): a wait whose work, a process the test
// started, runs three times as long as the bound passes; a wait for a state
// that never comes while nothing works fails once the bound of idle time has
// passed, naming what it waited for. The bound here is short: the rule
// counts idle time, whatever the bound.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const { idleBounded } = require('./idle');

const BOUND_MS = 300;

test('work that goes on past the bound fails no wait', async () => {
  const started = performance.now();
  const child = spawn(process.execPath,
    ['-e', `for (const end = performance.now() + ${3 * BOUND_MS}; performance.now() < end;);`]);
  let exited = false;
  child.on('exit', () => { exited = true; });
  await idleBounded(() => exited, 'the spinning child', BOUND_MS).promise;
  assert.ok(performance.now() - started >= 3 * BOUND_MS);
});

test('a wait that never ends fails once the work has sat idle for the bound', async () => {
  const started = performance.now();
  await assert.rejects(idleBounded(() => false, 'a state that never comes', BOUND_MS).promise,
    /timed out waiting for a state that never comes: the test's work sat idle for 300 ms/);
  assert.ok(performance.now() - started >= BOUND_MS);
});
