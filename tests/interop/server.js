// Starts the built server binary in a fresh folder on a free loopback port
// and stops it again. ROZEDE_SERVER_BIN names the binary.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// files: {relative path: content} written into the server's folder before it
// starts (a world folder, for example); args: extra command-line arguments
// (for example ['--world', folder]). The result also offers command(line)
// for the console, output() for everything printed so far, and
// waitFor(text) for a line still to come.
async function startServer({ properties = '', files = {}, timeoutMs = 10000, args = [] } = {}) {
  const bin = process.env.ROZEDE_SERVER_BIN;
  if (!bin) throw new Error('ROZEDE_SERVER_BIN is not set');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rozede-interop-'));
  if (properties) fs.writeFileSync(path.join(dir, 'server.properties'), properties);
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  const port = await freePort();
  const proc = spawn(bin, ['nogui', '--dir', dir, '--port', String(port), ...args], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start: ' + out)), timeoutMs);
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('Done (')) {
        clearTimeout(timer);
        resolve();
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('server exited with ' + code + ': ' + out));
    });
  });
  proc.removeAllListeners('exit');
  const command = (line) => proc.stdin.write(line + '\n');
  const output = () => out;
  const waitFor = (text, ms = 10000) =>
    new Promise((resolve, reject) => {
      const from = out.length;
      const check = () => out.indexOf(text, from) >= 0;
      if (check()) return resolve();
      const timer = setTimeout(() => reject(new Error('no "' + text + '" in: ' + out.slice(from))), ms);
      const on = () => {
        if (!check()) return;
        clearTimeout(timer);
        proc.stdout.off('data', on);
        resolve();
      };
      proc.stdout.on('data', on);
    });
  const stop = () =>
    new Promise((resolve) => {
      const done = () => {
        fs.rmSync(dir, { recursive: true, force: true });
        resolve();
      };
      if (proc.exitCode !== null) return done();
      const kill = setTimeout(() => proc.kill('SIGKILL'), 5000);
      proc.on('exit', () => {
        clearTimeout(kill);
        done();
      });
      proc.stdin.end('stop\n');
    });
  return { port, dir, stop, command, output, waitFor, exited: () => proc.exitCode };
}

// A helper program built beside the server: $envName, or `file` in the
// server binary's folder.
function builtProgram(envName, file) {
  if (process.env[envName]) return process.env[envName];
  const server = process.env.ROZEDE_SERVER_BIN;
  if (!server) throw new Error(envName + ' (or ROZEDE_SERVER_BIN) is not set');
  return path.join(path.dirname(server), file);
}

module.exports = { startServer, builtProgram };
