// sv_player_io: a fixed table of file jobs and one thread that runs them in
// hand-over order. One worker, not several: the order is what makes a
// rejoin read what the leave before it wrote, and a player file is a job
// of milliseconds, so one thread keeps up with every join and leave a
// server of 32 slots sees. The table, the lock and the hand-over are shaped
// as sv_framer's, so both read the same way.
#include "play/sv_player_io.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "server/sv_persist.h"

namespace sv_player_io {

namespace {

constexpr int kNiceAbove = 5;  // the worker's niceness above its starter's
constexpr int kNiceMost = 19;  // the lowest priority there is

enum class State : uint8_t { kFree, kQueued, kWorking, kDone };

struct Job {
  // Written by the server thread before the job is queued; read-only after,
  // but for what the worker's steps take from them while it works.
  Kind kind = Kind::load;
  uint64_t seq = 0;
  int32_t slot = -1;
  uint64_t ticket = 0;
  std::string path;                                // load
  const mc_registry::Registry* registry = nullptr; // load: the server record's
  sv_persist_player::Player player;                // write
  std::shared_ptr<sv_persist::Claims> claims;      // write; may be null
  // The worker's while working, the server thread's once done.
  sv_persist_player::Hotbar hotbar;
  sv_persist_player::Written written = sv_persist_player::Written::ok;
  std::string why;  // write: a failure's cause
  std::vector<std::string> warnings;  // write: the attributes its file could not keep
  State state = State::kFree;  // under the lock
};

}  // namespace

struct Io {
  std::mutex lock;
  std::condition_variable work;  // a job was queued, the hold was lifted, or stop
  std::condition_variable idle;  // a job finished
  Job jobs[kMaxJobs];
  bool taken[kMaxJobs] = {};  // server thread only: handed over, not yet taken back
  uint64_t next_seq = 0;
  int32_t queued = 0, working = 0;
  bool held = false, stop = false;
  pthread_t thread{};
  // The worker's niceness, fixed before it starts; unset when the starting
  // thread's own could not be read.
  bool renice = false;
  int nice = 0;
};

namespace {

// The queued job handed over first; null when none is queued. Lock held.
Job* oldest_queued(Io& io) {
  Job* best = nullptr;
  for (Job& j : io.jobs)
    if (j.state == State::kQueued && (best == nullptr || j.seq < best->seq)) best = &j;
  return best;
}

void run(Job& j) {
  if (j.kind == Kind::load) {
    sv_persist_player::read_hotbar(j.path, *j.registry, j.hotbar);
    return;
  }
  if (j.claims != nullptr) sv_persist::claims_claim(*j.claims, j.player.path);
  j.written = sv_persist_player::write_file(j.player, &j.why, sv_persist_player::kInflateLimit, &j.warnings);
}

void* worker_main(void* arg) {
  Io& io = *static_cast<Io*>(arg);
  // File work yields to the server thread when they share a core: a join
  // may wait a little, a tick should not. Failure is harmless.
  if (io.renice) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), io.nice);
  std::unique_lock<std::mutex> held(io.lock);
  for (;;) {
    io.work.wait(held, [&io] { return (!io.held && io.queued > 0) || (io.stop && io.queued == 0); });
    if (io.queued == 0) break;  // stopping, and every job handed over has run
    Job& j = *oldest_queued(io);
    j.state = State::kWorking;
    io.queued--;
    io.working++;
    held.unlock();
    run(j);
    held.lock();
    j.state = State::kDone;
    io.working--;
    io.idle.notify_all();
  }
  return nullptr;
}

// Back to a free job: the results and the copies freed.
void release(Job& j) {
  sv_persist_player::hotbar_free(j.hotbar);
  j.hotbar = sv_persist_player::Hotbar{};
  j.player = sv_persist_player::Player{};
  j.claims.reset();
  j.path = std::string();
  j.why = std::string();
  j.warnings = std::vector<std::string>();
}

// The lowest slot not handed over; -1 when the table is full.
int32_t free_job(const Io& io) {
  for (int32_t i = 0; i < kMaxJobs; ++i)
    if (!io.taken[i]) return i;
  return -1;
}

// Queues job i, filled by the caller.
void queue(Io& io, int32_t i) {
  {
    std::lock_guard<std::mutex> held(io.lock);
    Job& j = io.jobs[i];
    j.seq = io.next_seq++;
    j.state = State::kQueued;
    io.queued++;
  }
  io.taken[i] = true;
  io.work.notify_one();
}

}  // namespace

Io* io_new() {
  Io* io = new (std::nothrow) Io;
  if (io == nullptr) return nullptr;
  // Relative to the starting thread (the server thread), so that a server
  // started under nice keeps its tick above the file work.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  io->renice = errno == 0;
  io->nice = std::min(own + kNiceAbove, kNiceMost);
  if (pthread_create(&io->thread, nullptr, worker_main, io) != 0) {
    delete io;
    return nullptr;
  }
  pthread_setname_np(io->thread, "rozede-players");  // a name in top -H; failure is harmless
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
  pthread_join(io->thread, nullptr);
  for (Job& j : io->jobs) release(j);
  delete io;
}

bool io_load(Io& io, int32_t slot, uint64_t ticket, const std::string& path, const mc_registry::Registry& registry) {
  const int32_t i = free_job(io);
  if (i < 0) return false;
  // A free job is no thread's but ours: filled outside the lock.
  Job& j = io.jobs[i];
  j.kind = Kind::load;
  j.slot = slot;
  j.ticket = ticket;
  j.path = path;
  j.registry = &registry;
  queue(io, i);
  return true;
}

bool io_write(Io& io, sv_persist_player::Player& player, std::shared_ptr<sv_persist::Claims> claims) {
  const int32_t i = free_job(io);
  if (i < 0) return false;
  Job& j = io.jobs[i];
  j.kind = Kind::write;
  j.slot = -1;
  j.ticket = 0;
  j.player = std::move(player);
  j.claims = std::move(claims);
  j.written = sv_persist_player::Written::ok;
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
      if (j.state != State::kQueued) return false;  // being read or read: taken back and dropped later
      j.state = State::kFree;
      io.queued--;
    }
    // No worker claims a job that is not queued: it is ours again.
    release(j);
    io.taken[i] = false;
    return true;
  }
  return false;
}

int32_t io_collect(Io& io, void (*take)(void* env, Done& done), void* env) {
  int32_t order[kMaxJobs];
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> held(io.lock);
    for (int32_t i = 0; i < kMaxJobs; ++i)
      if (io.taken[i] && io.jobs[i].state == State::kDone) order[n++] = i;
  }
  std::sort(order, order + n, [&io](int32_t a, int32_t b) { return io.jobs[a].seq < io.jobs[b].seq; });
  for (int32_t k = 0; k < n; ++k) {
    Job& j = io.jobs[order[k]];
    Done d;
    d.kind = j.kind;
    d.slot = j.slot;
    d.ticket = j.ticket;
    d.path = &j.path;
    d.hotbar = &j.hotbar;
    d.player = &j.player;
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

void io_drain(Io& io) {
  io_hold(io, false);
  std::unique_lock<std::mutex> held(io.lock);
  io.idle.wait(held, [&io] { return io.queued == 0 && io.working == 0; });
}

void io_hold(Io& io, bool on) {
  {
    std::lock_guard<std::mutex> held(io.lock);
    io.held = on;
  }
  io.work.notify_all();
}

}  // namespace sv_player_io
