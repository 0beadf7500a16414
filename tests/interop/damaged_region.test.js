// A player arrives beside a damaged region file while another plays: the
// fixture world (tests/world/data/saved) with r.2.0.mca, a 16 MiB region cut
// short inside its last sector, and r.1.-1, r.2.-1 and r.1.0 missing, so a
// view of radius 10 around chunk (64, 0) spans one damaged file and three
// missing ones meeting at its corner. Alice plays at the spawn; Bob joins
// there and steps over to x = 1024, where every column of his new view is
// read from storage for the first time (the spawn's columns came from the
// shared frame cache). Alice keeps receiving the clock on schedule, the
// server keeps 20 ticks per second, Bob's new columns are air, and the
// damaged file is named in one WARN.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Chunk = require('prismarine-chunk')(require('prismarine-registry')('1.20.1'));
const { Vec3 } = require('vec3');
const { openServer, until, received } = require('./clients');

const DATA = path.join(__dirname, '..', 'world', 'data');
const VIEW = 10;  // the default view-distance property
const COLUMNS = (2 * VIEW + 1) ** 2;
const CHUNK_SECTORS = 4;  // every chunk of the damaged file claims 4 sectors: 2 + 4096 sectors, 16 MiB
const DAMAGED_BYTES = (2 + 1024 * CHUNK_SECTORS) * 4096 - 1000;
const num = (v) => (typeof v === 'bigint' ? Number(v) : Array.isArray(v) ? v[0] * 2 ** 32 + (v[1] >>> 0) : Number(v));

function damagedWorld() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-damaged-'));
  fs.cpSync(path.join(DATA, 'saved'), dir, { recursive: true });
  const file = Buffer.alloc(DAMAGED_BYTES + 1000);
  for (let e = 0; e < 1024; e++) file.writeUInt32BE(((2 + CHUNK_SECTORS * e) << 8) | CHUNK_SECTORS, 4 * e);
  fs.writeFileSync(path.join(dir, 'region', 'r.2.0.mca'), file.subarray(0, DAMAGED_BYTES));
  return dir;
}

// Blocks that are not air in every third layer of y -64..63 of a column.
function solid(client, cx, cz) {
  const p = client.seen.find((s) => s.name === 'map_chunk' && s.data.x === cx && s.data.z === cz);
  assert.ok(p, `column ${cx},${cz} was sent`);
  const c = new Chunk({ minY: -64, worldHeight: 384 });
  c.load(p.data.chunkData);
  let n = 0;
  for (let y = -64; y < 64; y += 3) {
    for (let k = 0; k < 256; k++) n += c.getBlockStateId(new Vec3(k & 15, y, k >> 4)) !== 0;
  }
  return n;
}

test('a player arriving beside a damaged region file keeps the other on schedule',
  async (t) => {
    const world = damagedWorld();
    t.after(() => fs.rmSync(world, { recursive: true, force: true }));
    const server = await openServer(t, { args: ['--world', world] });
    const alice = server.join('Alice');
    await until(() => alice.columns >= COLUMNS, "Alice's view");
    const bob = server.join('Bob');
    await until(() => bob.columns >= COLUMNS && received(bob, 'position').length > 0, "Bob's view");
    assert.ok(solid(bob, 0, 0) > 0, 'the spawn column holds the fixture');

    const clockBefore = received(alice, 'update_time').length;
    const moved = performance.now();
    bob.write('position', { x: 64 * 16 + 0.5, y: 100, z: 0.5, onGround: false });
    await until(() => bob.columns >= 2 * COLUMNS, "Bob's new view");
    const viewMs = performance.now() - moved;
    // Two more clock packets, so the window holds all of Bob's reads.
    await until(() => received(alice, 'update_time').length >= clockBefore + 2 &&
      received(alice, 'update_time').at(-1).at > received(bob, 'map_chunk').at(-1).at, 'the clock after');
    const tps = server.waitFor('TPS: ');
    server.command('tps');
    await tps;

    // The server's own figure: the average of the last 100 ticks, which hold
    // all of Bob's reads, within the 50 ms of a tick. Bob's view needs 45
    // ticks at 10 columns a tick.
    const line = server.output().match(/TPS: ([0-9.]+), average tick: (\d+) us/);
    assert.ok(line, 'the tps reply');
    assert.ok(Number(line[2]) < 50000, `average tick ${line[2]} us over Bob's new view (in ${viewMs} ms)`);
    assert.ok(viewMs < 10000, `Bob's new view took ${viewMs} ms`);
    // Alice's clock from the last packet before Bob moved to the end: the
    // world age advances 20 ticks a second of wall time. Both clients share
    // this process, so a packet's arrival may lag by the time spent on the
    // other's; the rate over the whole window bounds that out.
    const window = received(alice, 'update_time').slice(Math.max(0, clockBefore - 1));
    assert.ok(window.length >= 3, `clock packets around the move: ${window.length}`);
    const ticks = num(window.at(-1).data.age) - num(window[0].data.age);
    const rate = (ticks * 1000) / (window.at(-1).at - window[0].at);
    assert.ok(rate >= 16, `Alice saw ${rate.toFixed(1)} ticks a second while Bob's view loaded`);
    t.diagnostic(`Bob's new view in ${viewMs} ms; average tick ${line[2]} us; Alice's clock ${rate.toFixed(1)} ticks/s`);

    // The damaged file's columns and the missing ones' are air.
    for (const [cx, cz] of [[64, 0], [70, 8], [63, 0], [64, -1], [55, -10]]) {
      assert.strictEqual(solid(bob, cx, cz), 0, `column ${cx},${cz}`);
    }
    const warnings = server.output().split('\n').filter((l) => l.includes('/r.'));
    assert.strictEqual(warnings.length, 1, warnings.join('\n'));
    assert.match(warnings[0], new RegExp(`WARN\\]: Region file .*/r\\.2\\.0\\.mca is damaged \\(cut short: ` +
      `${DAMAGED_BYTES} bytes, not a whole number of 4096-byte sectors\\): its chunks \\(64, 0\\) to \\(95, 31\\)`));
  });
