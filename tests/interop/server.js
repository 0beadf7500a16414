// Starts the built server binary in a fresh folder on a free port and stops
// it again. ROZEDE_SERVER_BIN names the binary.
//
// The port is picked free but not held, so another program may take it
// before the server listens: a start that ends with "Could not listen on
// ...:<port>: Address already in use" has its folders (its own and a
// --world or --dir it was given) put back as they were before it and is
// made again on another port, up to START_TRIES starts; any other failed
// start fails the test. Its waits (the start, a line still to come, the
// stop) are bounded by the work's idle time (idle.js): a server slow to
// start or to save on a busy machine is waited for.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { IdleClock, idleBounded, LOOK_EVERY_MS, WAIT_BOUND_MS } = require('./idle');

const START_TRIES = 8;
// Ports below this one are left to the machine's services.
const LOWEST_PICKED = 10000;

// [first, last] spans of a /proc/sys/net/ipv4 port list ("32768\t60999" or
// "8080,9000-9100"); `fallback` when it cannot be read.
function portSpans(file, fallback) {
  let text;
  try {
    text = fs.readFileSync(path.join('/proc/sys/net/ipv4', file), 'utf8').trim();
  } catch {
    return fallback;
  }
  return text.split(',').filter(Boolean).map((item) => {
    const [first, last = first] = item.split(/[-\s]+/).map(Number);
    return [first, last];
  });
}

// Whether a server can listen on the port on every IPv4 address (0: one the
// system gives); the port it listened on, else 0.
function canListen(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(0));
    srv.listen({ port, host: '0.0.0.0' }, () => {
      const got = srv.address().port;
      srv.close(() => resolve(got));
    });
  });
}

// A port nothing listened on a moment ago, at random outside the system's
// ephemeral range (where the machine's outgoing connections take theirs)
// and its reserved ports; one the system gives when none was found there.
async function freePort() {
  const kept = [...portSpans('ip_local_port_range', [[32768, 60999]]), ...portSpans('ip_local_reserved_ports', [])];
  for (let i = 0; i < 200; i++) {
    const port = LOWEST_PICKED + Math.floor(Math.random() * (65536 - LOWEST_PICKED));
    if (kept.some(([first, last]) => port >= first && port <= last)) continue;
    if (await canListen(port)) return port;
  }
  return canListen(0);
}

const COPY = { recursive: true, preserveTimestamps: true, verbatimSymlinks: true };

// The folders a start may write, its own and those given with --dir or
// --world, each copied aside (copy null for one that does not exist yet).
function keepFolders(dir, args) {
  const folders = [dir];
  for (let i = 0; i + 1 < args.length; i++) {
    if (args[i] === '--dir' || args[i] === '--world') folders.push(path.resolve(dir, args[i + 1]));
  }
  const aside = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-kept-'));
  const kept = folders.map((folder, i) => {
    if (!fs.existsSync(folder)) return { folder, copy: null };
    const copy = path.join(aside, String(i));
    fs.cpSync(folder, copy, COPY);
    return { folder, copy };
  });
  return { aside, kept };
}

function putBack({ kept }) {
  for (const { folder } of kept) fs.rmSync(folder, { recursive: true, force: true });
  for (const { folder, copy } of kept) if (copy) fs.cpSync(copy, folder, COPY);
}

// Runs the binary once with "--port <port>" added. Resolves with
// {proc, output} once it listens ("Done (" printed; output() is all it has
// printed so far), or with {taken: output} when it ended because the port
// was in use; rejects on any other end and once the work has sat idle for
// the bound of a wait before either.
function launch(bin, args, port) {
  const proc = spawn(bin, [...args, '--port', String(port)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let listening = false;
  return new Promise((resolve, reject) => {
    const clock = new IdleClock();
    const timer = setInterval(() => {
      if (clock.idle() < WAIT_BOUND_MS) return;
      clearInterval(timer);
      proc.kill('SIGKILL');
      reject(new Error(`server did not start: the work sat idle for ${WAIT_BOUND_MS} ms: ` + out));
    }, LOOK_EVERY_MS);
    proc.stdout.on('data', (d) => {
      out += d;
      if (listening || !out.includes('Done (')) return;
      listening = true;
      clearInterval(timer);
      resolve({ proc, output: () => out });
    });
    // 'close' comes once the process has ended and its output is all read.
    proc.on('close', (code) => {
      if (listening) return;
      clearInterval(timer);
      const taken = new RegExp(`ERROR\\]: Could not listen on \\S+:${port}: Address already in use\\n`);
      if (code === 1 && taken.test(out)) resolve({ taken: out });
      else reject(new Error('server exited with ' + code + ': ' + out));
    });
  });
}

// files: {relative path: content} written into the server's folder before it
// starts (a world folder, for example); args: extra command-line arguments
// (for example ['--world', folder]); pickPort: gives the port of each start
// (freePort; a test of this harness gives taken ones). The result also
// offers command(line) for the console, output() for everything printed so
// far, waitFor(text) for a line still to come, and starts (how many starts
// it took).
async function startServer({ properties = '', files = {}, args = [], pickPort = freePort } = {}) {
  const bin = process.env.ROZEDE_SERVER_BIN;
  if (!bin) throw new Error('ROZEDE_SERVER_BIN is not set');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-interop-'));
  if (properties) fs.writeFileSync(path.join(dir, 'server.properties'), properties);
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  const allArgs = ['nogui', '--dir', dir, ...args];
  const before = keepFolders(dir, allArgs);
  let port, started, tries;
  try {
    for (tries = 1; ; tries++) {
      port = await pickPort();
      started = await launch(bin, allArgs, port);
      if (!started.taken) break;
      if (tries === START_TRIES) throw new Error(`${tries} starts each found their port taken: ${started.taken}`);
      putBack(before);
      console.error(`port ${port} was taken before the server listened; starting again on another`);
    }
  } finally {
    fs.rmSync(before.aside, { recursive: true, force: true });
  }
  const { proc } = started;
  const command = (line) => proc.stdin.write(line + '\n');
  const output = () => started.output();
  // Printed from now on, once the work has sat idle for the bound before.
  const waitFor = async (text) => {
    const from = output().length;
    const wait = idleBounded(() => output().indexOf(text, from) >= 0, '"' + text + '"');
    proc.stdout.on('data', wait.poke);
    try {
      await wait.promise;
    } catch (err) {
      throw new Error(err.message + ', in: ' + output().slice(from));
    } finally {
      proc.stdout.off('data', wait.poke);
    }
  };
  // Stops the server as its console does (its final save included), killed
  // only once the work has sat idle for the bound before it ended.
  const stop = () =>
    new Promise((resolve) => {
      const done = () => {
        fs.rmSync(dir, { recursive: true, force: true });
        resolve();
      };
      if (proc.exitCode !== null) return done();
      const clock = new IdleClock();
      const kill = setInterval(() => {
        if (clock.idle() < WAIT_BOUND_MS) return;
        clearInterval(kill);
        proc.kill('SIGKILL');
      }, LOOK_EVERY_MS);
      proc.on('exit', () => {
        clearInterval(kill);
        done();
      });
      proc.stdin.end('stop\n');
    });
  return { port, dir, stop, command, output, waitFor, exited: () => proc.exitCode, starts: tries };
}

// A helper program built beside the server: $envName, or `file` in the
// server binary's folder.
function builtProgram(envName, file) {
  if (process.env[envName]) return process.env[envName];
  const server = process.env.ROZEDE_SERVER_BIN;
  if (!server) throw new Error(envName + ' (or ROZEDE_SERVER_BIN) is not set');
  return path.join(path.dirname(server), file);
}

module.exports = { startServer, builtProgram, freePort };
