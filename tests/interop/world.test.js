// A world written by our storage writers (rozede-world-samples) read back by
// independent readers: prismarine-nbt for every NBT document, Node's zlib for
// gzip and zlib, lz4-java's stream reader for LZ4Block, prismarine-provider-
// anvil for the chunks it can load (gzip and zlib kept in the region) and for
// level.dat, and a region reader written here from the file layout: 1024 big-endian location entries
// (sector offset << 8 | count), 1024 timestamps, 4096-byte sectors, records
// of a big-endian length, a compression byte (bit 7: the data is in
// c.X.Z.mcc beside the region) and the data.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const nbt = require('prismarine-nbt');
const { Anvil, level: anvilLevel } = require('prismarine-provider-anvil');
const { builtProgram } = require('./server');

const SECTOR = 4096;
const BIG_ARRAY = 4096;
const LZ4_JAR = '/usr/share/java/lz4-java.jar';
const GZIP = 1;
const ZLIB = 2;
const NONE = 3;
const LZ4BLOCK = 4;
const EXTERNAL = 0x80;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-world-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
execFileSync(builtProgram('ROZEDE_WORLD_SAMPLES_BIN', 'rozede-world-samples'), [dir], { stdio: ['ignore', 'inherit', 'inherit'] });
const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
const file = (name) => fs.readFileSync(path.join(dir, name));

// prismarine-nbt's parsed tree in the manifest's shape: longs as decimal
// texts (prismarine gives [high, low] signed halves), large byte arrays as
// their length and SHA-256.
const decimal = ([hi, lo]) => BigInt.asIntN(64, (BigInt(hi) << 32n) | BigInt(lo >>> 0)).toString();
function payload(type, v) {
  switch (type) {
    case 'long': return decimal(v);
    case 'longArray': return v.map(decimal);
    case 'byteArray':
      if (v.length <= BIG_ARRAY) return v;
      return { length: v.length, sha256: crypto.createHash('sha256').update(Buffer.from(Int8Array.from(v).buffer)).digest('hex') };
    case 'list': return { type: v.type, value: v.value.map((e) => payload(v.type, e)) };
    case 'compound':
      return Object.fromEntries(Object.entries(v).map(([k, t]) => [k, { type: t.type, value: payload(t.type, t.value) }]));
    default: return v;
  }
}

// Parses our NBT bytes, compares the tree with the expected one, and writes
// it again with prismarine: the same bytes mean the same entry order and no
// byte left over.
function checkNbt(bytes, expected) {
  const parsed = nbt.parseUncompressed(bytes, 'big', { noArraySizeCheck: true });
  assert.strictEqual(parsed.type, 'compound');
  assert.deepStrictEqual({ type: parsed.type, name: parsed.name, value: payload('compound', parsed.value) }, expected);
  assert.ok(nbt.writeUncompressed(parsed, 'big').equals(bytes), 'prismarine writes the same bytes back');
}

// The region file's present chunks, checked against the layout rules: a
// valid header, every record inside its own sectors, no sector shared.
function readRegion(buf) {
  assert.ok(buf.length >= 2 * SECTOR && buf.length % SECTOR === 0, `region length ${buf.length}`);
  const sectors = buf.length / SECTOR;
  const owner = new Array(sectors).fill(-1);
  owner[0] = owner[1] = 'header';
  const chunks = new Map();
  for (let e = 0; e < 1024; e++) {
    const loc = buf.readUInt32BE(e * 4);
    if (loc === 0) continue;
    const at = loc >>> 8;
    const count = loc & 255;
    const where = `entry ${e} (${at}, ${count})`;
    assert.ok(at >= 2 && count >= 1 && at + count <= sectors, `${where} lies inside the file`);
    for (let s = at; s < at + count; s++) {
      assert.strictEqual(owner[s], -1, `${where}: sector ${s} is also used by ${owner[s]}`);
      owner[s] = e;
    }
    const length = buf.readUInt32BE(at * SECTOR);
    assert.ok(length >= 1 && length + 4 <= count * SECTOR, `${where}: record length ${length}`);
    chunks.set(e, {
      type: buf[at * SECTOR + 4],
      data: buf.subarray(at * SECTOR + 5, at * SECTOR + 4 + length),
      count,
      timestamp: buf.readUInt32BE(SECTOR + e * 4),
      padding: buf.subarray(at * SECTOR + 4 + length, (at + Math.ceil((length + 4) / SECTOR)) * SECTOR),
    });
  }
  return chunks;
}

// The blocks of one LZ4Block stream as our writer lays them out: headers of
// "LZ4Block", a token (0x16 raw, 0x26 LZ4), compressed and raw lengths and a
// 28-bit checksum, little-endian; at most 64 KiB per block; closed by an end
// block with nothing after it.
function lz4Blocks(buf) {
  const blocks = [];
  for (let p = 0; ;) {
    assert.ok(p + 21 <= buf.length, `a whole block header at ${p}`);
    assert.strictEqual(buf.toString('latin1', p, p + 8), 'LZ4Block');
    const token = buf[p + 8];
    const c = buf.readUInt32LE(p + 9);
    const r = buf.readUInt32LE(p + 13);
    const sum = buf.readUInt32LE(p + 17);
    if (c === 0 && r === 0) {
      assert.strictEqual(p + 21, buf.length, 'nothing after the end block');
      return blocks;
    }
    assert.ok(token === 0x16 ? c === r : token === 0x26 && c < r, `block at ${p}: token ${token}, ${c} of ${r}`);
    assert.ok(r <= 65536 && sum <= 0x0fffffff && p + 21 + c <= buf.length, `block at ${p}: ${r} bytes, sum ${sum}`);
    blocks.push({ token, raw: r });
    p += 21 + c;
  }
}

// lz4-java decodes every LZ4Block stream of the world in one run, together
// with a copy whose first checksum is wrong, which it must refuse.
const javaReady = (() => {
  try {
    // The reader runs as a single source file, which needs the JDK's compiler.
    execFileSync('javac', ['-version'], { stdio: 'ignore' });
    execFileSync('java', ['-version'], { stdio: 'ignore' });
    return fs.existsSync(LZ4_JAR);
  } catch {
    return false;
  }
})();
const LZ4_SKIP = javaReady ? false : `needs a JDK and ${LZ4_JAR} (Debian's liblz4-java)`;
function lz4Decode(streams) {
  const args = [];
  const outs = [];
  const put = (name, bytes) => {
    const p = path.join(dir, `${name}.lz4block`);
    fs.writeFileSync(p, bytes);
    args.push(p, `${p}.out`);
    outs.push(`${p}.out`);
  };
  streams.forEach((s, i) => put(`stream${i}`, s));
  const bad = Buffer.from(streams[0]);
  bad[17] ^= 1;
  put('bad-checksum', bad);
  const lines = execFileSync('java', ['-cp', LZ4_JAR, path.join(__dirname, 'Lz4BlockRead.java'), ...args])
    .toString().trim().split('\n');
  assert.strictEqual(lines.length, streams.length + 1);
  assert.match(lines.pop(), /^fail /, 'a wrong checksum is refused');
  lines.forEach((l, i) => assert.strictEqual(l, 'ok', `stream ${i}`));
  return streams.map((_, i) => fs.readFileSync(outs[i]));
}

const region = manifest.region;
const regionBytes = file(region.path);
const stored = readRegion(regionBytes);
const entryOf = (c) => (c.x & 31) + (c.z & 31) * 32;
const mccName = (c) => `c.${region.rx * 32 + c.x}.${region.rz * 32 + c.z}.mcc`;

// The compressed bytes of a chunk: its record's data or its external file.
function compressed(c) {
  const rec = stored.get(entryOf(c));
  if (!c.external) return rec.data;
  assert.strictEqual(rec.data.length, 0, 'an external record holds only its type byte');
  return file(path.join(path.dirname(region.path), mccName(c)));
}

const lz4Chunks = region.chunks.filter((c) => c.compression === LZ4BLOCK);
let lz4Decoded = null;
function lz4Chunk(c) {
  if (lz4Decoded === null) lz4Decoded = lz4Decode(lz4Chunks.map(compressed));
  return lz4Decoded[lz4Chunks.indexOf(c)];
}

const decoders = {
  [GZIP]: (c) => zlib.gunzipSync(compressed(c)),
  [ZLIB]: (c) => zlib.inflateSync(compressed(c)),
  [NONE]: (c) => compressed(c),
  [LZ4BLOCK]: lz4Chunk,
};

test('chunk.nbt: every tag type and edge value reads back', () => {
  checkNbt(file(manifest.chunk.path), manifest.chunk.nbt);
  const e = manifest.chunk.nbt.value.extremes.value;
  assert.strictEqual(e.long_min.value, '-9223372036854775808');
  assert.strictEqual(e.string_long.value.length, 40000);
  assert.ok(Object.keys(e).some((name) => name.length === 33000), 'a name longer than 32,767 bytes');
  assert.ok(Object.is(e.double_neg_zero.value, -0));
});

test('level.dat is one gzip member holding the rewritten level', () => {
  const raw = file(manifest.level.path);
  assert.deepStrictEqual([...raw.subarray(0, 3)], [0x1f, 0x8b, 8]);
  checkNbt(zlib.gunzipSync(raw), manifest.level.nbt);
  const data = manifest.level.nbt.value.Data.value;
  assert.deepStrictEqual([data.Time.value, data.DayTime.value], ['98765432101', '6000']);
});

test('region header: exactly the stored chunks, with their timestamps and stubs', () => {
  const want = new Map(region.chunks.map((c) => [entryOf(c), c]));
  assert.deepStrictEqual([...stored.keys()].sort((a, b) => a - b), [...want.keys()].sort((a, b) => a - b));
  for (const [e, c] of want) {
    const rec = stored.get(e);
    assert.strictEqual(rec.type, c.compression | (c.external ? EXTERNAL : 0), `chunk (${c.x}, ${c.z}) type`);
    assert.strictEqual(rec.timestamp, c.timestamp, `chunk (${c.x}, ${c.z}) timestamp`);
    if (c.external) assert.strictEqual(rec.count, 1);
  }
  // Unused bytes of the sectors a record needs are zero; a chunk that shrank
  // in place keeps its further sectors, whatever they hold.
  for (const [e, rec] of stored) assert.ok(rec.padding.every((b) => b === 0), `entry ${e} padding`);
  assert.ok([...stored.values()].some((r) => r.count > Math.ceil((r.data.length + 5) / SECTOR)), 'a chunk shrank');
  // Every chunk kind is there, and a chunk once external but stored in the
  // region again no longer points at its old file.
  const kinds = new Set(region.chunks.map((c) => `${c.compression}${c.external ? 'x' : ''}`));
  for (const k of ['1', '2', '3', '4', '1x', '2x', '4x']) assert.ok(kinds.has(k), `a chunk of kind ${k}`);
  const dirFiles = fs.readdirSync(path.join(dir, path.dirname(region.path)));
  const external = region.chunks.filter((c) => c.external).map(mccName);
  assert.deepStrictEqual(dirFiles.filter((f) => f.endsWith('.mcc')).sort(), [...external, ...region.stale].sort());
  for (const name of region.stale) assert.ok(!external.includes(name));
});

test('LZ4Block streams are laid out block by block', () => {
  for (const c of lz4Chunks) {
    const blocks = lz4Blocks(compressed(c));
    blocks.slice(0, -1).forEach((b) => assert.strictEqual(b.raw, 65536));
  }
  const tokens = new Set(lz4Chunks.flatMap((c) => lz4Blocks(compressed(c)).map((b) => b.token)));
  assert.deepStrictEqual([...tokens].sort(), [0x16, 0x26], 'both raw and compressed blocks occur');
});

for (const c of region.chunks) {
  const where = `chunk (${c.x}, ${c.z}) ${c.external ? 'external ' : ''}type ${c.compression}`;
  const skip = c.compression === LZ4BLOCK ? LZ4_SKIP : false;
  test(`${where} reads back`, { skip }, () => {
    const raw = decoders[c.compression](c);
    if (c.compression === LZ4BLOCK) {
      const total = lz4Blocks(compressed(c)).reduce((n, b) => n + b.raw, 0);
      assert.strictEqual(raw.length, total);
    }
    checkNbt(raw, c.nbt);
    assert.strictEqual(c.nbt.value.xPos.value, region.rx * 32 + c.x);
    assert.strictEqual(c.nbt.value.zPos.value, region.rz * 32 + c.z);
  });
}

test('prismarine-provider-anvil loads the gzip and zlib chunks and level.dat', async () => {
  const anvil = new (Anvil('1.20.1'))(path.join(dir, path.dirname(region.path)));
  const loadable = region.chunks.filter((c) => !c.external && (c.compression === GZIP || c.compression === ZLIB));
  assert.ok(loadable.length >= 5);
  for (const c of loadable) {
    const got = await anvil.loadRaw(region.rx * 32 + c.x, region.rz * 32 + c.z);
    assert.ok(got, `chunk (${c.x}, ${c.z}) is found`);
    assert.deepStrictEqual({ type: got.type, name: got.name, value: payload('compound', got.value) }, c.nbt);
  }
  const data = await anvilLevel.readLevel(path.join(dir, manifest.level.path));
  const want = manifest.level.nbt.value.Data.value;
  assert.deepStrictEqual([data.LevelName, decimal(data.Time), decimal(data.DayTime), data.SpawnY],
    [want.LevelName.value, want.Time.value, want.DayTime.value, want.SpawnY.value]);
});
