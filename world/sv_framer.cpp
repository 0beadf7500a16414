// sv_framer: a fixed table of jobs and a few threads that compress bodies
// into frames. The table is small and fixed (no queue to grow, nothing to
// allocate per hand-over but the frame itself), one mutex guards every
// job's state, and each job's buffers belong to one thread at a time, so the
// whole hand-over can be read in one sitting.
#include "world/sv_framer.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"

namespace sv_framer {

namespace {

constexpr int kNiceAbove = 5;  // the frame threads' niceness above their starter's
constexpr int kNiceMost = 19;  // the lowest priority there is

enum class State : uint8_t { kFree, kQueued, kWorking, kDone };

// Column jobs take slots 0 .. kMaxInFlight - 1, answer jobs the
// kMaxAnswers after them.
constexpr int32_t kSlots = kMaxInFlight + kMaxAnswers;

struct Range {
  int32_t first, end;
};
constexpr Range kColumns{0, kMaxInFlight};
constexpr Range kAnswers{kMaxInFlight, kSlots};

struct Job {
  // Written by the server thread before the job is queued; read-only after.
  uint64_t key = 0, stamp = 0, seq = 0;
  int32_t threshold = 0, packet_id = 0;
  const uint8_t* program = nullptr;  // an answer job's packet program (borrowed); null for a column
  int32_t parts = 0;                    // an answer job's values texts
  uint64_t text_ends[kMaxAnswerParts] = {};  // where each ends in vals
  textbuf::Buf vals;   // an answer job's values texts: the worker's while queued or working
  bytes::Bytes body;   // the worker's while queued or working
  // The worker's while working, the server thread's once done: the frames
  // and where each ends.
  textbuf::Buf frame;
  int32_t frames = 0;
  uint64_t frame_ends[kMaxAnswerParts] = {};
  bool ok = false;
  State state = State::kFree;  // under the lock
};

}  // namespace

struct Framer {
  std::mutex lock;
  std::condition_variable work;  // a job was queued, the hold was lifted, or stop
  std::condition_variable idle;  // a job finished
  Job jobs[kSlots];
  bool taken[kSlots] = {};  // server thread only: handed over, not yet collected
  uint64_t next_seq = 0;
  int32_t queued = 0, working = 0;
  bool held = false, stop = false;
  pthread_t threads[kWorkers]{};
  int32_t started = 0;
  // The workers' niceness, fixed before they start; unset when the
  // starting thread's own could not be read.
  bool renice = false;
  int nice = 0;
};

namespace {

// The queued job handed over first; null when none is queued. Lock held.
Job* oldest_queued(Framer& f) {
  Job* best = nullptr;
  for (Job& j : f.jobs)
    if (j.state == State::kQueued && (best == nullptr || j.seq < best->seq)) best = &j;
  return best;
}

// Frames the job's body at the end of its frame; false when it could not
// be built. The job is the worker's.
bool add_frame(mc_codec::Wire& wire, Job& j) {
  if (mc_codec::wire_build_payload(wire, j.packet_id, j.body, j.frame) != mc_codec::kOk) return false;
  j.frame_ends[j.frames++] = j.frame.len;
  return true;
}

// An answer: each values text encoded into a body and framed, in order;
// ok only when every one was. The job is the worker's.
void build_answer(mc_codec::Wire& wire, Job& j) {
  const std::string_view text = textbuf::buf_view(j.vals);
  j.body = bytes::bytes_new();
  j.ok = true;
  uint64_t from = 0;
  for (int32_t k = 0; j.ok && k < j.parts; ++k) {
    j.body.len = j.body.pos = 0;
    j.ok = mc_encode::encode(j.program, text.substr(from, j.text_ends[k] - from), j.body, nullptr) &&
           add_frame(wire, j);
    from = j.text_ends[k];
  }
  textbuf::buf_free(j.vals);
}

void* worker_main(void* arg) {
  Framer& f = *static_cast<Framer*>(arg);
  // Compression yields to the server thread when they share a core: a
  // frame may wait a little, a tick should not. Failure is harmless.
  if (f.renice) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), f.nice);
  mc_codec::Wire wire;
  mc_codec::wire_open(wire, mc_codec::Socket{});
  std::unique_lock<std::mutex> held(f.lock);
  for (;;) {
    f.work.wait(held, [&f] { return f.stop || (!f.held && f.queued > 0); });
    if (f.stop) break;
    Job& j = *oldest_queued(f);
    j.state = State::kWorking;
    f.queued--;
    f.working++;
    held.unlock();
    mc_codec::wire_set_threshold(wire, j.threshold);
    j.frame.len = 0;
    j.frames = 0;
    if (j.program != nullptr) {
      build_answer(wire, j);
    } else {
      j.ok = add_frame(wire, j);
    }
    bytes::bytes_free(j.body);
    held.lock();
    j.state = State::kDone;
    f.working--;
    f.idle.notify_all();
  }
  held.unlock();
  mc_codec::wire_close(wire);
  return nullptr;
}

void release(Job& j) {
  bytes::bytes_free(j.body);
  textbuf::buf_free(j.vals);
  textbuf::buf_free(j.frame);
}

// A free slot of the range, or -1.
int32_t free_slot(const Framer& f, Range r) {
  for (int32_t i = r.first; i < r.end; ++i)
    if (!f.taken[i]) return i;
  return -1;
}

int32_t in_flight(const Framer& f, Range r) {
  int32_t n = 0;
  for (int32_t i = r.first; i < r.end; ++i) n += f.taken[i] ? 1 : 0;
  return n;
}

// Queues the job in slot i, whose fields the caller has written. Lock held.
void queue(Framer& f, int32_t i) {
  Job& j = f.jobs[i];
  j.seq = f.next_seq++;
  j.ok = false;
  j.state = State::kQueued;
  f.queued++;
}

int32_t collect(Framer& f, Range r, void (*take)(void* env, const Done& done), void* env) {
  int32_t order[kSlots];
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> held(f.lock);
    for (int32_t i = r.first; i < r.end; ++i)
      if (f.taken[i] && f.jobs[i].state == State::kDone) order[n++] = i;
  }
  // Oldest hand-over first (n is at most kSlots: a plain insertion sort).
  for (int32_t a = 1; a < n; ++a)
    for (int32_t b = a; b > 0 && f.jobs[order[b]].seq < f.jobs[order[b - 1]].seq; --b) std::swap(order[b], order[b - 1]);
  for (int32_t k = 0; k < n; ++k) {
    Job& j = f.jobs[order[k]];
    const Done d{j.key, j.stamp, j.threshold, j.ok, j.frame.data, j.frame.len, j.frames, j.frame_ends};
    take(env, d);
    textbuf::buf_free(j.frame);
  }
  {
    std::lock_guard<std::mutex> held(f.lock);
    for (int32_t k = 0; k < n; ++k) f.jobs[order[k]].state = State::kFree;
  }
  for (int32_t k = 0; k < n; ++k) f.taken[order[k]] = false;
  return n;
}

}  // namespace

Framer* framer_new(int32_t workers) {
  if (workers <= 0) return nullptr;
  Framer* f = new (std::nothrow) Framer;
  if (f == nullptr) return nullptr;
  // Relative to the starting thread (the server thread), so that a server
  // started under nice keeps its tick above its helpers.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  f->renice = errno == 0;
  f->nice = std::min(own + kNiceAbove, kNiceMost);
  for (int32_t i = 0; i < workers && i < kWorkers; ++i) {
    if (pthread_create(&f->threads[f->started], nullptr, worker_main, f) != 0) break;
    pthread_setname_np(f->threads[f->started], "rozede-frames");  // a name in top -H; failure is harmless
    f->started++;
  }
  if (f->started == 0) {
    delete f;
    return nullptr;
  }
  return f;
}

void framer_free(Framer* f) {
  if (f == nullptr) return;
  {
    std::lock_guard<std::mutex> held(f->lock);
    f->stop = true;
  }
  f->work.notify_all();
  for (int32_t i = 0; i < f->started; ++i) pthread_join(f->threads[i], nullptr);
  for (Job& j : f->jobs) release(j);
  delete f;
}

int32_t framer_workers(const Framer& f) { return f.started; }

bool framer_pending(const Framer& f, uint64_t key, uint64_t stamp, int32_t threshold) {
  for (int32_t i = kColumns.first; i < kColumns.end; ++i) {
    const Job& j = f.jobs[i];
    if (f.taken[i] && j.key == key && j.stamp == stamp && j.threshold == threshold) return true;
  }
  return false;
}

int32_t framer_in_flight(const Framer& f) { return in_flight(f, kColumns); }

bool framer_room(const Framer& f) { return framer_in_flight(f) < kMaxInFlight; }

bool framer_submit(Framer& f, uint64_t key, uint64_t stamp, int32_t threshold, int32_t packet_id,
                   bytes::Bytes& body) {
  const int32_t i = free_slot(f, kColumns);
  if (i < 0) return false;
  {
    std::lock_guard<std::mutex> held(f.lock);
    Job& j = f.jobs[i];
    j.key = key;
    j.stamp = stamp;
    j.threshold = threshold;
    j.packet_id = packet_id;
    j.program = nullptr;
    j.body = std::move(body);
    queue(f, i);
  }
  f.taken[i] = true;
  f.work.notify_one();
  return true;
}

int32_t framer_collect(Framer& f, void (*take)(void* env, const Done& done), void* env) {
  return collect(f, kColumns, take, env);
}

int32_t framer_answers_in_flight(const Framer& f) { return in_flight(f, kAnswers); }

bool framer_submit_answer(Framer& f, uint64_t key, int32_t threshold, int32_t packet_id, const uint8_t* program,
                          textbuf::Buf& vals, const uint64_t* ends, int32_t parts) {
  if (program == nullptr || parts < 1 || parts > kMaxAnswerParts || ends[parts - 1] != vals.len) return false;
  for (int32_t k = 1; k < parts; ++k)
    if (ends[k] < ends[k - 1]) return false;
  const int32_t i = free_slot(f, kAnswers);
  if (i < 0) return false;
  {
    std::lock_guard<std::mutex> held(f.lock);
    Job& j = f.jobs[i];
    j.key = key;
    j.stamp = 0;
    j.threshold = threshold;
    j.packet_id = packet_id;
    j.program = program;
    j.parts = parts;
    std::copy(ends, ends + parts, j.text_ends);
    j.vals = std::move(vals);
    queue(f, i);
  }
  f.taken[i] = true;
  f.work.notify_one();
  return true;
}

int32_t framer_collect_answers(Framer& f, void (*take)(void* env, const Done& done), void* env) {
  return collect(f, kAnswers, take, env);
}

int32_t framer_drop_queued(Framer& f, bool (*keep)(void* env, uint64_t key), void* env) {
  // A job's key is the server thread's to read at any time; asking keep
  // first keeps the lock short.
  bool unwanted[kMaxInFlight] = {};
  for (int32_t i = kColumns.first; i < kColumns.end; ++i) unwanted[i] = f.taken[i] && !keep(env, f.jobs[i].key);
  int32_t dropped[kMaxInFlight];
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> held(f.lock);
    for (int32_t i = kColumns.first; i < kColumns.end; ++i) {
      if (!unwanted[i] || f.jobs[i].state != State::kQueued) continue;
      f.jobs[i].state = State::kFree;
      f.queued--;
      dropped[n++] = i;
    }
  }
  // No worker claims a job that is not queued: its body is ours again.
  for (int32_t k = 0; k < n; ++k) {
    release(f.jobs[dropped[k]]);
    f.taken[dropped[k]] = false;
  }
  return n;
}

void framer_wait_idle(Framer& f) {
  std::unique_lock<std::mutex> held(f.lock);
  f.idle.wait(held, [&f] { return f.queued == 0 && f.working == 0; });
}

void framer_hold(Framer& f, bool on) {
  {
    std::lock_guard<std::mutex> held(f.lock);
    f.held = on;
  }
  f.work.notify_all();
}

}  // namespace sv_framer
