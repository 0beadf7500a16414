// sv_player_io: a fixed table of file jobs and a few threads that run them.
// Several workers, not one: a player file is a job of milliseconds for most
// players but of seconds for a few (a file dense with entries, an imported
// world's huge file), and with one thread every join waited behind all of
// them. The order that matters is kept per file (a job waits for the
// earlier ones of its file), not across players; a load goes before the
// writes queued ahead of it while they are few, since a player waits for
// it; and a file past kLaneLimit waits for the one large lane, so at most
// one such file is held at a time. The table, the lock and the hand-over
// are shaped as sv_framer's, so both read the same way.
#include "play/sv_player_io.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "server/sv_persist.h"

namespace sv_player_io {

namespace {

constexpr int kNiceAbove = 5;  // the workers' niceness above their starter's
constexpr int kNiceMost = 19;  // the lowest priority there is

enum class State : uint8_t { kFree, kQueued, kWorking, kDone };

struct Job {
  // Written by the server thread before the job is queued; read-only after,
  // but for what the worker's steps take from them while it works.
  Kind kind = Kind::load;
  uint64_t seq = 0;
  int32_t slot = -1;
  uint64_t ticket = 0;
  uint64_t stamp = 0;
  std::string path;                                 // the file: the load's, the copy's
  size_t path_hash = 0;
  const mc_registry::Registry* registry = nullptr;  // load: the server record's
  sv_persist_player::Player player;                 // write, or a load's first write
  bool writes = false;                              // `player` is to be written
  std::shared_ptr<sv_persist::Claims> claims;       // may be null
  // The worker's while working, the server thread's once done.
  sv_persist_player::FileInventory inventory;
  sv_persist_player::Written written = sv_persist_player::Written::ok;
  std::string why;  // the write's failure's cause
  std::vector<std::string> warnings;  // the write's: the attributes its file could not keep
  // Under the lock.
  State state = State::kFree;
  bool large = false;  // its file inflates past kLaneLimit: the large lane's
  bool wrote = false;  // a load's first write is done (queued again for the large lane)
};

}  // namespace

struct Io {
  std::mutex lock;
  std::condition_variable work;  // a job was queued or finished, the hold was lifted, or stop
  std::condition_variable idle;  // a job finished, or a worker started
  Job jobs[kMaxJobs];
  bool taken[kMaxJobs] = {};  // server thread only: handed over, not yet taken back
  Steps steps{};
  uint64_t next_seq = 0;
  int32_t queued = 0, working = 0;
  int32_t writes_queued = 0;  // of `queued`
  int32_t started = 0;        // workers that have set their niceness
  bool large_busy = false;    // the large lane is held: by a worker running one of its jobs, or by io_lane_take
  int32_t lane_waiting = 0;   // threads in io_lane_take, waiting for the lane
  bool held = false, stop = false;
  pthread_t threads[kWorkers]{};
  int32_t thread_count = 0;
  // The workers' niceness, fixed before they start; unset when the starting
  // thread's own could not be read.
  bool renice = false;
  int nice = 0;
};

namespace {

bool unfinished(const Job& j) { return j.state == State::kQueued || j.state == State::kWorking; }

// Whether an earlier job of the same file is unfinished. Lock held.
bool waits_for_its_file(const Io& io, const Job& j) {
  for (const Job& k : io.jobs)
    if (unfinished(k) && k.seq < j.seq && k.path_hash == j.path_hash && k.path == j.path) return true;
  return false;
}

bool older(const Job* a, const Job* b) { return b == nullptr || a->seq < b->seq; }

// The job a free worker starts, by the rules of the header; null when none
// may start. Lock held.
Job* next_job(Io& io) {
  if (io.held) return nullptr;
  Job* load = nullptr;
  Job* write = nullptr;
  for (Job& j : io.jobs) {
    // A thread waiting in io_lane_take has the lane next.
    if (j.state != State::kQueued || (j.large && (io.large_busy || io.lane_waiting > 0))) continue;
    Job*& best = j.kind == Kind::load ? load : write;
    if (older(&j, best) && !waits_for_its_file(io, j)) best = &j;
  }
  if (load == nullptr) return write;
  if (write == nullptr || io.writes_queued < kWritesAhead) return load;
  return older(load, write) ? load : write;
}

// The job's file work with the lane's limit; false when the file inflates
// past the small lane's (nothing read or written by this step). Past the
// large lane's, the file is too large for good: that is the job's result.
bool run(const Steps& steps, Job& j, bool& wrote) {
  const uint64_t limit = j.large ? sv_persist_player::kInflateLimit : kLaneLimit;
  if (j.writes && !wrote) {
    if (j.claims != nullptr) sv_persist::claims_claim(*j.claims, j.player.path);
    j.why.clear();
    j.written = steps.write(j.player, &j.why, limit, &j.warnings);
    if (j.written == sv_persist_player::Written::too_large && !j.large) return false;
    wrote = true;
  }
  if (j.kind == Kind::write) return true;
  sv_persist_player::inventory_free(j.inventory);
  j.inventory = sv_persist_player::FileInventory{};
  steps.read(j.path, *j.registry, j.inventory, limit);
  return j.large || j.inventory.file != sv_persist_player::FileState::too_large;
}

void* worker_main(void* arg) {
  Io& io = *static_cast<Io*>(arg);
  // File work yields to the server thread when they share a core: a join
  // may wait a little, a tick should not. Failure is harmless.
  if (io.renice) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), io.nice);
  std::unique_lock<std::mutex> held(io.lock);
  io.started++;
  io.idle.notify_all();
  for (;;) {
    Job* next = nullptr;
    io.work.wait(held, [&io, &next] {
      next = next_job(io);
      return next != nullptr || (io.stop && io.queued == 0);
    });
    if (next == nullptr) break;  // stopping, and every job handed over has run
    Job& j = *next;
    j.state = State::kWorking;
    io.queued--;
    io.writes_queued -= j.kind == Kind::write ? 1 : 0;
    io.working++;
    io.large_busy = io.large_busy || j.large;
    bool wrote = j.wrote;
    held.unlock();
    const bool whole = run(io.steps, j, wrote);
    held.lock();
    if (j.large) io.large_busy = false;  // the lane's waiter, if any, is woken below
    io.working--;
    j.wrote = wrote;
    if (whole) {
      j.state = State::kDone;
    } else {
      // Its place kept (its seq), for the large lane.
      j.large = true;
      j.state = State::kQueued;
      io.queued++;
      io.writes_queued += j.kind == Kind::write ? 1 : 0;
    }
    // A job of the same file, or one for the large lane, may start now.
    io.work.notify_all();
    io.idle.notify_all();
  }
  return nullptr;
}

// Back to a free job: the results and the copies freed.
void release(Job& j) {
  sv_persist_player::inventory_free(j.inventory);
  j.inventory = sv_persist_player::FileInventory{};
  j.player = sv_persist_player::Player{};
  j.claims.reset();
  j.path = std::string();
  j.why = std::string();
  j.warnings = std::vector<std::string>();
  j.large = false;
  j.wrote = false;
  j.writes = false;
}

// The lowest slot not handed over; -1 when the table is full.
int32_t free_job(const Io& io) {
  for (int32_t i = 0; i < kMaxJobs; ++i)
    if (!io.taken[i]) return i;
  return -1;
}

// Queues job i, filled by the caller.
void queue(Io& io, int32_t i) {
  Job& j = io.jobs[i];
  j.path_hash = std::hash<std::string>{}(j.path);
  j.written = sv_persist_player::Written::ok;
  {
    std::lock_guard<std::mutex> held(io.lock);
    j.seq = io.next_seq++;
    j.state = State::kQueued;
    io.queued++;
    io.writes_queued += j.kind == Kind::write ? 1 : 0;
  }
  io.taken[i] = true;
  io.work.notify_all();
}

// Lets every worker go and waits, lock held, until `done` holds.
template <typename Done>
void wait_until(Io& io, Done done) {
  io_hold(io, false);
  std::unique_lock<std::mutex> held(io.lock);
  io.idle.wait(held, [&done] { return done(); });
}

void read_step(const std::string& path, const mc_registry::Registry& registry, sv_persist_player::FileInventory& out,
               uint64_t limit) {
  sv_persist_player::read_inventory(path, registry, out, limit);
}

sv_persist_player::Written write_step(const sv_persist_player::Player& player, std::string* why, uint64_t limit,
                                      std::vector<std::string>* warnings) {
  return sv_persist_player::write_file(player, why, limit, warnings);
}

}  // namespace

Steps default_steps() { return Steps{read_step, write_step}; }

Io* io_new() { return io_new_with(default_steps()); }

Io* io_new_with(const Steps& steps) {
  Io* io = new (std::nothrow) Io;
  if (io == nullptr) return nullptr;
  io->steps = steps;
  // Relative to the starting thread (the server thread), so that a server
  // started under nice keeps its tick above the file work.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  io->renice = errno == 0;
  io->nice = std::min(own + kNiceAbove, kNiceMost);
  for (; io->thread_count < kWorkers; ++io->thread_count) {
    if (pthread_create(&io->threads[io->thread_count], nullptr, worker_main, io) != 0) {
      io_free(io);
      return nullptr;
    }
    // A name in top -H; failure is harmless.
    pthread_setname_np(io->threads[io->thread_count], "rozede-players");
  }
  std::unique_lock<std::mutex> held(io->lock);
  io->idle.wait(held, [io] { return io->started == kWorkers; });
  return io;
}

void io_free(Io* io) {
  if (io == nullptr) return;
  {
    std::lock_guard<std::mutex> held(io->lock);
    io->stop = true;
    io->held = false;
  }
  io->work.notify_all();
  for (int32_t i = 0; i < io->thread_count; ++i) pthread_join(io->threads[i], nullptr);
  for (Job& j : io->jobs) release(j);
  delete io;
}

bool io_load(Io& io, int32_t slot, uint64_t ticket, const std::string& path, const mc_registry::Registry& registry,
             sv_persist_player::Player* first, std::shared_ptr<sv_persist::Claims> claims, uint64_t stamp) {
  const int32_t i = free_job(io);
  if (i < 0) return false;
  // A free job is no thread's but ours: filled outside the lock.
  Job& j = io.jobs[i];
  j.kind = Kind::load;
  j.slot = slot;
  j.ticket = ticket;
  j.stamp = stamp;
  j.path = path;
  j.registry = &registry;
  j.writes = first != nullptr;
  if (first != nullptr) j.player = std::move(*first);
  j.claims = std::move(claims);
  queue(io, i);
  return true;
}

bool io_write(Io& io, sv_persist_player::Player& player, std::shared_ptr<sv_persist::Claims> claims,
              uint64_t stamp) {
  const int32_t i = free_job(io);
  if (i < 0) return false;
  Job& j = io.jobs[i];
  j.kind = Kind::write;
  j.slot = -1;
  j.ticket = 0;
  j.stamp = stamp;
  j.path = player.path;
  j.writes = true;
  j.player = std::move(player);
  j.claims = std::move(claims);
  queue(io, i);
  return true;
}

bool io_drop_load(Io& io, int32_t slot, uint64_t ticket) {
  for (int32_t i = 0; i < kMaxJobs; ++i) {
    Job& j = io.jobs[i];
    // Kind, slot and ticket are the server thread's to read at any time.
    if (!io.taken[i] || j.kind != Kind::load || j.slot != slot || j.ticket != ticket) continue;
    {
      std::lock_guard<std::mutex> held(io.lock);
      // Being read, read, or its first write done: taken back (and the
      // join dropped) later, so that write's result is not lost.
      if (j.state != State::kQueued || j.wrote) return false;
      j.state = State::kFree;
      io.queued--;
    }
    // No worker claims a job that is not queued: it is ours again.
    release(j);
    io.taken[i] = false;
    io.work.notify_all();  // a later job of the same file may start now
    return true;
  }
  return false;
}

int32_t io_collect(Io& io, void (*take)(void* env, Done& done), void* env, bool writes_only) {
  int32_t order[kMaxJobs];
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> held(io.lock);
    for (int32_t i = 0; i < kMaxJobs; ++i) {
      const Job& j = io.jobs[i];
      if (io.taken[i] && j.state == State::kDone && (!writes_only || j.kind == Kind::write)) order[n++] = i;
    }
  }
  std::sort(order, order + n, [&io](int32_t a, int32_t b) { return io.jobs[a].seq < io.jobs[b].seq; });
  for (int32_t k = 0; k < n; ++k) {
    Job& j = io.jobs[order[k]];
    Done d;
    d.kind = j.kind;
    d.slot = j.slot;
    d.ticket = j.ticket;
    d.stamp = j.stamp;
    d.path = &j.path;
    d.inventory = &j.inventory;
    d.player = j.writes ? &j.player : nullptr;
    d.written = j.written;
    d.why = &j.why;
    d.warnings = &j.warnings;
    take(env, d);
    release(j);
  }
  {
    std::lock_guard<std::mutex> held(io.lock);
    for (int32_t k = 0; k < n; ++k) io.jobs[order[k]].state = State::kFree;
  }
  for (int32_t k = 0; k < n; ++k) io.taken[order[k]] = false;
  return n;
}

int32_t io_in_flight(const Io& io) {
  int32_t n = 0;
  for (bool t : io.taken) n += t ? 1 : 0;
  return n;
}

bool io_busy(const Io& io, const std::string& path) {
  for (int32_t i = 0; i < kMaxJobs; ++i)
    if (io.taken[i] && io.jobs[i].path == path) return true;
  return false;
}

int32_t io_writes_before(const Io& io, uint64_t stamp) {
  int32_t n = 0;
  for (int32_t i = 0; i < kMaxJobs; ++i) {
    const Job& j = io.jobs[i];
    // Kind and stamp are the server thread's to read at any time.
    n += io.taken[i] && j.kind == Kind::write && j.stamp < stamp ? 1 : 0;
  }
  return n;
}

void io_wait_writes_before(Io& io, uint64_t stamp) {
  wait_until(io, [&io, stamp] {
    for (const Job& j : io.jobs)
      if (unfinished(j) && j.kind == Kind::write && j.stamp < stamp) return false;
    return true;
  });
}

void io_drain(Io& io) {
  wait_until(io, [&io] { return io.queued == 0 && io.working == 0; });
}

void io_lane_take(Io& io) {
  std::unique_lock<std::mutex> held(io.lock);
  io.lane_waiting++;
  io.idle.wait(held, [&io] { return !io.large_busy; });
  io.lane_waiting--;
  io.large_busy = true;
}

void io_lane_give(Io& io) {
  {
    std::lock_guard<std::mutex> held(io.lock);
    io.large_busy = false;
  }
  io.work.notify_all();  // a job of the large lane may start now
  io.idle.notify_all();  // or another thread may take it
}

int32_t io_lane_waiting(Io& io) {
  std::lock_guard<std::mutex> held(io.lock);
  return io.lane_waiting;
}

int32_t io_lane_queued(Io& io) {
  std::lock_guard<std::mutex> held(io.lock);
  int32_t n = 0;
  for (const Job& j : io.jobs) n += j.state == State::kQueued && j.large ? 1 : 0;
  return n;
}

void io_hold(Io& io, bool on) {
  {
    std::lock_guard<std::mutex> held(io.lock);
    io.held = on;
  }
  io.work.notify_all();
}

}  // namespace sv_player_io
