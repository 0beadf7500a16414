// The bound of the interop tests' waits, as tests/support/bounded.h sets it
// for the C++ tests: a wait gives up only once the test's work has sat idle
// for WAIT_BOUND_MS in all since it began, never because time has passed.
// The test's work is every thread of this node process (its event loop
// decoding packets, its helper threads) and of the processes it started
// (the server). It sits idle while none of those threads is on a CPU or
// waiting runnable for one: an IdleClock reads, every LOOK_EVERY_MS while a
// wait waits, the kernel's counts of each thread (/proc/PID/task/TID: its
// time on a CPU and its time waiting runnable, which the kernel adds only
// once the thread gets a CPU, and its state now); a stretch between two
// readings is idle for what it lasted beyond the time those counts grew by,
// and not at all when a thread other than this process's main one (the
// reader) is running or runnable at its end. So a slow server on a busy
// machine is waited for, and a wait that never ends (nothing works and the
// state never comes) fails after about a minute; work that never rests is
// left to the test's own timeout. Where the kernel keeps no such counts,
// idle time is wall-clock time.
'use strict';
const fs = require('node:fs');

const WAIT_BOUND_MS = 60000;
const LOOK_EVERY_MS = 20;

function readSmall(file) {
  try {
    return fs.readFileSync(file, 'latin1');
  } catch {
    return '';  // the thread or process has ended meanwhile
  }
}

// Each thread's time on a CPU plus its time waiting runnable for one, in
// nanoseconds, by "pid/tid"; and whether a thread other than the reader is
// running or runnable now.
function readThreads() {
  const busy = new Map();
  let runnable = false;
  // This process, then each process started by one already read.
  const processes = [process.pid];
  for (let i = 0; i < processes.length && i < 64; i++) {
    const tasks = `/proc/${processes[i]}/task`;
    let tids = [];
    try {
      tids = fs.readdirSync(tasks);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const task = `${tasks}/${tid}`;
      // "time on a CPU, time waiting runnable, time slices".
      const [onCpu, waiting] = readSmall(task + '/schedstat').split(' ').map(Number);
      if (Number.isFinite(onCpu) && Number.isFinite(waiting)) busy.set(`${processes[i]}/${tid}`, onCpu + waiting);
      // "pid (name) state ...": the name may hold anything but not the last ')'.
      const stat = readSmall(task + '/stat');
      const nameEnd = stat.lastIndexOf(')');
      if (Number(tid) !== process.pid && nameEnd >= 0 && stat[nameEnd + 2] === 'R') runnable = true;
      for (const child of readSmall(task + '/children').split(' ')) {
        if (child.trim()) processes.push(Number(child));
      }
    }
  }
  return { busy, runnable };
}

class IdleClock {
  constructor() {
    this.busy = readThreads().busy;
    this.at = performance.now();
    this.idleMs = 0;
  }

  // The idle time from the start to now, in milliseconds.
  idle() {
    const now = performance.now();
    const { busy, runnable } = readThreads();
    let grewMs = 0;
    for (const [thread, ns] of busy) {
      const before = this.busy.get(thread);
      grewMs += (before !== undefined && before <= ns ? ns - before : ns) / 1e6;
    }
    const wallMs = now - this.at;
    if (!runnable && wallMs > grewMs) this.idleMs += wallMs - grewMs;
    this.busy = busy;
    this.at = now;
    return this.idleMs;
  }
}

// Resolves once check() holds, asked now, whenever poke() is called, and
// every LOOK_EVERY_MS; rejects with an error naming `what` once the test's
// work has sat idle for boundMs first. Returns {promise, poke}.
function idleBounded(check, what, boundMs = WAIT_BOUND_MS) {
  let poke = () => {};
  const promise = new Promise((resolve, reject) => {
    const clock = new IdleClock();
    let over = false;
    const finish = (err) => {
      over = true;
      clearInterval(timer);
      if (err) reject(err);
      else resolve();
    };
    poke = () => {
      if (over) return;
      try {
        if (check()) finish();
      } catch (err) {
        finish(err);
      }
    };
    const timer = setInterval(() => {
      poke();
      if (over || clock.idle() < boundMs) return;
      finish(new Error(`timed out waiting for ${what}: the test's work sat idle for ${boundMs} ms ` +
        '(no thread of the test or of the server ran or waited for a CPU)'));
    }, LOOK_EVERY_MS);
    poke();
  });
  return { promise, poke };
}

module.exports = { IdleClock, idleBounded, WAIT_BOUND_MS, LOOK_EVERY_MS };
