// The suite's own start of the server: a port another program takes between
// the pick and the start costs a test nothing, and nothing else is started
// again.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { ping } = require('./clients');
const { startServer, freePort } = require('./server');

// Another program listening on every address at a free port.
function takePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen({ port: 0, host: '0.0.0.0' }, () => resolve(srv));
  });
}

// A picker whose first port is taken, free ones after; `picks` counts them.
function firstTaken(taken) {
  const picker = async () => {
    picker.picks += 1;
    return picker.picks === 1 ? taken : freePort();
  };
  picker.picks = 0;
  return picker;
}

test('a port taken between the pick and the start costs nothing', async () => {
  const holder = await takePort();
  const taken = holder.address().port;
  const world = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-harness-'));
  fs.writeFileSync(path.join(world, 'level.dat'), Buffer.from([0x0a, 0, 0, 0x0a, 0, 4, 0x44, 0x61, 0x74, 0x61, 0, 0]));
  fs.writeFileSync(path.join(world, 'level.dat.tmp-abc123'), 'cut short');
  const server = await startServer({ args: ['--world', world], pickPort: firstTaken(taken) });
  try {
    assert.ok(server.starts >= 2, `${server.starts} starts`);  // more when another program took the next port too
    assert.notStrictEqual(server.port, taken);
    const res = await ping(server.port);
    assert.strictEqual(res.version.protocol, 763);
    const out = server.output();
    assert.ok(out.includes(`Starting Minecraft server on *:${server.port}\n`), out);
    assert.ok(!out.includes('Could not listen'), out);
    // The start made again found both folders as they were before the first.
    assert.ok(out.includes('INFO]: No server.properties found: generating a new one\n'), out);
    assert.ok(out.includes('INFO]: Removed 1 temporary file left by an interrupted save\n'), out);
  } finally {
    await server.stop();
    holder.close();
    fs.rmSync(world, { recursive: true, force: true });
  }
});

test('a start that fails for another reason is not made again', async () => {
  const picker = firstTaken(await freePort());
  await assert.rejects(startServer({ files: { 'world/level.dat': 'x' }, pickPort: picker }),
    /server exited with 1: [^]*Could not read /);
  assert.strictEqual(picker.picks, 1);
});
