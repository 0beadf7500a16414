// Play load on the real binary over loopback: $ROZEDE_LOAD_CLIENTS clients
// (32 by default) log in at once
// (offline, distinct names, compression at the server's threshold), answer
// their first teleport and every keep-alive, wait for their initial view,
// then walk circles of 24 blocks around the spawn (a position_look five
// times a second, so they cross column borders and make the server stream
// and unload columns) and chat a line every 5 seconds, for a bounded time:
// $ROZEDE_PLAY_LOAD_SECONDS, 60 by default. One thread polls every client
// and the server's console. $ROZEDE_SERVER_BIN may name a sanitizer build of
// the server to look for faults under load.
//
// With $ROZEDE_LOAD_WORLD=saved the server runs a saved world instead of the
// superflat one (terrain_world: 2 x 2 region files, 64 x 64 chunks) and the
// clients spread out: each walks its circle around its own centre, on a grid
// 10 columns apart (the first move jumps there), so that the views cover
// most of the world and the server's memory with many distinct columns in
// view is measured.
//
// Counters:
//  - tps, avg_tick_us: the console "tps" reply at the end (its average
//    covers the last 100 ticks); tps_min and avg_tick_us_max: the worst of
//    the replies asked every 5 s; avg_tick_us_mean: their mean.
//  - ticks_per_s: the world age carried by update_time (every 20 ticks)
//    over the wall time between the first and last one a client saw,
//    worst client.
//  - time_gap_ms_max / time_gap_ms_mean: the gap between two consecutive
//    update_time packets at a client (1000 ms on schedule). The server
//    reports no maximum tick duration; the largest gap is the client-side
//    bound on the worst stall (a tick overrunning by D ms widens a gap by
//    up to D ms, as late ticks then run back to back).
//  - view_ms_mean / view_ms_max: from connect to the 441st map_chunk, the
//    last column of the initial view at view distance 10.
//  - cpu_us_per_tick: the server thread's CPU per 50 ms of wall time over
//    the whole run, logins, joins and the pre-play pump included (sampled
//    from outside every 5 ms, load_server::CpuSampler); cpu_us_worst_50ms:
//    its CPU in the busiest 50 ms, the outside bound on the worst tick;
//    cpu_us_per_tick_per_client: the first over the client count.
//  - rss_mb, rss_peak_mb: the server's VmRSS and VmHWM at the end;
//    cpu_percent: its user+system time over the run per wall time (100 =
//    one core busy).
//  - joined, full_view, kicked, closed: clients that reached play, that got
//    their whole initial view, that were kicked, whose connection ended;
//    warnings: WARN or ERROR lines the server logged and sanitizer report
//    lines (printed to stderr); server_exit: its exit code after "stop".
//  - moves, chats, chat_lines_seen, keepalives, columns, unloads, rx_mb:
//    traffic totals over all clients.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_server.h"
#include "bench/terrain_world.h"
#include "codecs/textbuf.h"
#include "protocol/bytes.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/wire_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mc_version::SemId;

// The client count: $ROZEDE_LOAD_CLIENTS, 32 by default.
const int kClients = load_server::load_clients();
constexpr int kDefaultSeconds = 60;
constexpr const char* kSecondsEnv = "ROZEDE_PLAY_LOAD_SECONDS";
constexpr int kViewColumns = 441;  // (2 * 10 + 1)^2 at the default view distance
constexpr double kSpawnX = 8.5, kSpawnY = -60.0, kSpawnZ = 8.5;
constexpr double kRadius = 24.0;     // blocks around the spawn
constexpr double kLapSeconds = 30.0;  // about 5 blocks a second
constexpr double kRampSeconds = 4.0;  // walk out from the spawn to the circle
constexpr double kPi = 3.14159265358979323846;
constexpr auto kMoveEvery = 200ms;
constexpr auto kChatEvery = 5s;
constexpr auto kTpsEvery = 5s;
constexpr auto kViewWait = 10s;  // a client starts walking by then even without its whole view
constexpr int32_t kSpreadColumns = 10;  // grid step between walkers' centres
constexpr int32_t kSpreadRow = 6;       // walkers per grid row
constexpr int32_t kSavedRegions = 2;    // region files per side of the saved world
constexpr int kLoginSuccess = 0x02, kLoginCompress = 0x03, kLoginDisconnect = 0x00;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// True when $ROZEDE_LOAD_WORLD asks for the saved, spread-out run.
bool saved_world_asked() {
  const char* env = std::getenv("ROZEDE_LOAD_WORLD");
  return env != nullptr && std::string(env) == "saved";
}
// Read once: every move asks.
const bool kSavedWorld = saved_world_asked();

int run_seconds() {
  const char* env = std::getenv(kSecondsEnv);
  int s = env != nullptr ? std::atoi(env) : kDefaultSeconds;
  return s > 0 ? s : kDefaultSeconds;
}

// The 1.20.1 packet table: wire ids and schema programs by semantic index.
struct Packets {
  mc_version::Version v{};
  bool load() { return mc_versions::version_by_protocol(763, v); }
  int32_t id(SemId sem) const { return mc_version::version_pid(v, static_cast<int32_t>(sem)); }
  const uint8_t* schema(int32_t direction, int32_t id) const {
    return v.ops.packet_schema(mc_version::kStatePlay, direction, id);
  }
};

// The values text of a clientbound body, empty when it does not decode.
std::string decode(const Packets& pk, int32_t id, std::string_view body) {
  bytes::Bytes view;
  view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
  view.cap = view.len = body.size();
  textbuf::Buf text;
  std::string out;
  if (mc_schema::walk_values(pk.schema(mc_version::kToClient, id), view, text)) {
    out = std::string(textbuf::buf_view(text));
  }
  textbuf::buf_free(text);
  return out;
}

// The value of "key=" in a values text, empty when absent.
std::string value_of(const std::string& vals, const std::string& key) {
  const std::string lines = "\n" + vals, want = "\n" + key + "=";
  size_t at = lines.find(want);
  if (at == std::string::npos) return {};
  at += want.size();
  return lines.substr(at, lines.find('\n', at) - at);
}

// What every client saw, summed or worst-of at the end.
struct Totals {
  int joined = 0, full_view = 0, kicked = 0, closed = 0;
  int64_t moves = 0, chats = 0, chat_lines_seen = 0, keepalives = 0, columns = 0, unloads = 0;
  double rx_bytes = 0;
  double gap_max = 0, gap_sum = 0, view_sum = 0, view_max = 0;
  int64_t gaps = 0;
  double ticks_per_s = -1;  // the worst client's
};

// One scripted player on a non-blocking socket.
class Bot {
 public:
  Bot(const Packets& pk, int index, int port) : pk_(pk), index_(index), port_(port) {}
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;
  ~Bot() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects and sends the handshake and Login Start.
  bool start() {
    wire_client::Client c;
    connected_ = Clock::now();
    if (!c.connect(port_) || !c.handshake(port_, 2) || !c.login_start("Walker" + std::to_string(index_))) {
      return false;
    }
    fd_ = ::dup(c.fd());
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    return true;
  }

  int fd() const { return fd_; }
  bool wants_write() const { return !out_.empty(); }
  bool gone() const { return gone_; }

  // Reads what arrived and handles every whole frame.
  void on_readable() {
    char tmp[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) {
        in_.append(tmp, static_cast<size_t>(n));
        rx_bytes_ += static_cast<double>(n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) hang_up();
      break;
    }
    take_frames();
  }
  void on_writable() { flush(); }

  // Timed actions: walking and chatting once the view is there.
  void step(Clock::time_point now) {
    if (gone_ || !confirmed_) return;
    if (!walking_ && (columns_ >= kViewColumns || now - joined_at_ >= kViewWait)) {
      walking_ = true;
      walk_from_ = now;
      next_move_ = now;
      next_chat_ = now + std::chrono::milliseconds(kChatEvery) * index_ / kClients;
    }
    if (!walking_) return;
    if (now >= next_move_) {
      move(std::chrono::duration<double>(now - walk_from_).count());
      next_move_ += kMoveEvery;
    }
    if (now >= next_chat_) {
      chat();
      next_chat_ += kChatEvery;
    }
  }

  void add_to(Totals& t) const {
    t.joined += joined_ ? 1 : 0;
    if (view_ms_ >= 0) {
      ++t.full_view;
      t.view_sum += view_ms_;
      t.view_max = std::max(t.view_max, view_ms_);
    }
    t.kicked += kicked_ ? 1 : 0;
    t.closed += gone_ ? 1 : 0;
    t.moves += moves_;
    t.chats += chats_;
    t.chat_lines_seen += chat_lines_;
    t.keepalives += keepalives_;
    t.columns += columns_;
    t.unloads += unloads_;
    t.rx_bytes += rx_bytes_;
    t.gap_max = std::max(t.gap_max, gap_max_);
    t.gap_sum += gap_sum_;
    t.gaps += gaps_;
    if (ages_ >= 2 && last_age_ > first_age_) {
      double secs = ms_between(first_time_, last_time_) / 1000.0;
      double tps = static_cast<double>(last_age_ - first_age_) / secs;
      t.ticks_per_s = t.ticks_per_s < 0 ? tps : std::min(t.ticks_per_s, tps);
    }
  }
  const std::string& kick_reason() const { return kick_reason_; }

 private:
  void hang_up() {
    gone_ = true;
    ::close(fd_);
    fd_ = -1;
  }

  void take_frames() {
    size_t head = 0;
    while (!gone_) {
      wire_client::Reader r{std::string_view(in_).substr(head)};
      int32_t len = r.varint();
      if (!r.ok || len < 0 || static_cast<size_t>(len) > in_.size() - head - r.pos) break;
      std::string_view frame = std::string_view(in_).substr(head + r.pos, static_cast<size_t>(len));
      head += r.pos + static_cast<size_t>(len);
      if (!on_frame(frame)) {
        hang_up();
        break;
      }
    }
    in_.erase(0, head);
  }

  // Undoes compression and dispatches; false on a frame that does not inflate.
  bool on_frame(std::string_view frame) {
    std::string_view inner = frame;
    if (threshold_ >= 0) {
      wire_client::Reader fr{frame};
      int32_t data_len = fr.varint();
      inner = frame.substr(fr.pos);
      if (data_len != 0) {
        inflated_.resize(static_cast<size_t>(data_len));
        uLongf out_len = static_cast<uLongf>(data_len);
        if (::uncompress(reinterpret_cast<Bytef*>(inflated_.data()), &out_len,
                         reinterpret_cast<const Bytef*>(inner.data()), inner.size()) != Z_OK) {
          return false;
        }
        inner = std::string_view(inflated_).substr(0, out_len);
      }
    }
    wire_client::Reader ir{inner};
    int32_t id = ir.varint();
    std::string_view body = inner.substr(ir.pos);
    if (joined_) on_play(id, body);
    else on_login(id, body);
    return true;
  }

  void on_login(int32_t id, std::string_view body) {
    if (id == kLoginCompress) {
      wire_client::Reader r{body};
      threshold_ = r.varint();
    } else if (id == kLoginSuccess) {
      joined_ = true;
      joined_at_ = Clock::now();
    } else if (id == kLoginDisconnect) {
      kicked_ = true;
      wire_client::Reader r{body};
      kick_reason_ = r.string();
    }
  }

  void on_play(int32_t id, std::string_view body) {
    if (id == pk_.id(SemId::play_toClient_map_chunk)) {
      if (++columns_ == kViewColumns) view_ms_ = ms_between(connected_, Clock::now());
    } else if (id == pk_.id(SemId::play_toClient_unload_chunk)) {
      ++unloads_;
    } else if (id == pk_.id(SemId::play_toClient_system_chat)) {
      ++chat_lines_;
    } else if (id == pk_.id(SemId::play_toClient_keep_alive)) {
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "keepAliveId", std::atoll(value_of(decode(pk_, id, body), "keepAliveId").c_str()));
      send(SemId::play_toServer_keep_alive, v);
      ++keepalives_;
    } else if (id == pk_.id(SemId::play_toClient_update_time)) {
      on_time(std::atoll(value_of(decode(pk_, id, body), "age").c_str()));
    } else if (id == pk_.id(SemId::play_toClient_position)) {
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "teleportId", std::atoll(value_of(decode(pk_, id, body), "teleportId").c_str()));
      send(SemId::play_toServer_teleport_confirm, v);
      confirmed_ = true;
    } else if (id == pk_.id(SemId::play_toClient_kick_disconnect)) {
      kicked_ = true;
      kick_reason_ = decode(pk_, id, body);
    }
  }

  void on_time(int64_t age) {
    Clock::time_point now = Clock::now();
    if (ages_ == 0) {
      first_age_ = age;
      first_time_ = now;
    } else {
      double gap = ms_between(last_time_, now);
      gap_max_ = std::max(gap_max_, gap);
      gap_sum_ += gap;
      ++gaps_;
    }
    ++ages_;
    last_age_ = age;
    last_time_ = now;
  }

  // A point on the client's circle, walked out from its centre at first:
  // the spawn, or its own grid point in the spread-out run.
  void move(double secs) {
    const double r = kRadius * std::min(1.0, secs / kRampSeconds);
    const double a = 2 * kPi * (static_cast<double>(index_) / kClients + secs / kLapSeconds);
    const float yaw = static_cast<float>(std::fmod(a * 180.0 / kPi + 180.0, 360.0));
    double cx = kSpawnX, cy = kSpawnY, cz = kSpawnZ;
    if (kSavedWorld) {
      cx = (kSpreadColumns / 2 + kSpreadColumns * (index_ % kSpreadRow)) * 16 + 8.5;
      cz = (kSpreadColumns / 2 + kSpreadColumns * (index_ / kSpreadRow)) * 16 + 8.5;
      cy = terrain_world::kTopY + 2;
    }
    mc_encode::Vals v;
    mc_encode::vals_f64(v, "x", cx + r * std::cos(a));
    mc_encode::vals_f64(v, "y", cy);
    mc_encode::vals_f64(v, "z", cz + r * std::sin(a));
    mc_encode::vals_f32(v, "yaw", yaw);
    mc_encode::vals_f32(v, "pitch", 0.0f);
    mc_encode::vals_bool(v, "onGround", true);
    send(SemId::play_toServer_position_look, v);
    ++moves_;
  }

  void chat() {
    const auto epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(epoch).count();
    const std::string line = "line " + std::to_string(chats_) + " from walker " + std::to_string(index_);
    mc_encode::Vals v;
    mc_encode::vals_text(v, "message", line);
    mc_encode::vals_i64(v, "timestamp", ms);
    mc_encode::vals_i64(v, "salt", 0);
    mc_encode::vals_raw(v, "signature?", "0");
    mc_encode::vals_i64(v, "offset", 0);
    mc_encode::vals_raw(v, "acknowledged", "hex:000000");
    send(SemId::play_toServer_chat_message, v);
    ++chats_;
  }

  // Encodes the values text with the serverbound schema and queues the frame
  // (uncompressed: every packet here is below the threshold); frees the text.
  void send(SemId sem, mc_encode::Vals& vals) {
    const int32_t id = pk_.id(sem);
    bytes::Bytes body = bytes::bytes_new();
    if (mc_encode::encode_buf(pk_.schema(mc_version::kToServer, id), vals, body, nullptr)) {
      std::string inner;
      if (threshold_ >= 0) wire_client::put_varint(inner, 0);
      wire_client::put_varint(inner, id);
      inner.append(reinterpret_cast<const char*>(body.data), body.len);
      wire_client::put_varint(out_, static_cast<int32_t>(inner.size()));
      out_ += inner;
    } else {
      std::fprintf(stderr, "walker %d: could not encode %.*s\n", index_, static_cast<int>(vals.len),
                   reinterpret_cast<const char*>(vals.data));
    }
    bytes::bytes_free(body);
    textbuf::buf_free(vals);
    flush();
  }

  void flush() {
    while (!gone_ && !out_.empty()) {
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      hang_up();
    }
  }

  const Packets& pk_;
  int index_, port_;
  int fd_ = -1;
  int threshold_ = -1;
  std::string in_, out_, inflated_;
  bool joined_ = false, confirmed_ = false, walking_ = false, kicked_ = false, gone_ = false;
  std::string kick_reason_;
  Clock::time_point connected_, joined_at_, walk_from_, next_move_, next_chat_;
  Clock::time_point first_time_, last_time_;
  int64_t first_age_ = 0, last_age_ = 0, ages_ = 0, gaps_ = 0;
  double gap_max_ = 0, gap_sum_ = 0, view_ms_ = -1, rx_bytes_ = 0;
  int64_t columns_ = 0, unloads_ = 0, chat_lines_ = 0, keepalives_ = 0, moves_ = 0, chats_ = 0;
};

// Polls the clients and the console until the end time; asks "tps" every
// kTpsEvery and keeps the replies.
void drive(std::vector<std::unique_ptr<Bot>>& bots, load_server::Proc& proc, Clock::time_point end,
           std::vector<load_server::Tps>& samples) {
  Clock::time_point next_tps = Clock::now() + kTpsEvery;
  size_t tps_from = proc.seen.size();
  std::vector<pollfd> fds;
  while (Clock::now() < end) {
    fds.clear();
    fds.push_back({proc.out, POLLIN, 0});
    for (const std::unique_ptr<Bot>& b : bots) {
      if (!b->gone()) fds.push_back({b->fd(), static_cast<short>(POLLIN | (b->wants_write() ? POLLOUT : 0)), 0});
    }
    ::poll(fds.data(), fds.size(), 10);
    if (fds[0].revents != 0) proc.pump(0);
    size_t k = 1;
    for (const std::unique_ptr<Bot>& b : bots) {
      if (b->gone()) continue;
      const short ev = fds[k++].revents;
      if (ev & POLLOUT) b->on_writable();
      if (ev & (POLLIN | POLLHUP | POLLERR)) b->on_readable();
    }
    const Clock::time_point now = Clock::now();
    for (const std::unique_ptr<Bot>& b : bots) b->step(now);
    if (now >= next_tps) {
      proc.line("tps");
      next_tps += kTpsEvery;
    }
    for (load_server::Tps t = load_server::next_tps(proc.seen, tps_from); t.tps >= 0;
         t = load_server::next_tps(proc.seen, tps_from)) {
      samples.push_back(t);
    }
  }
}

// Lines of the server's output that tell of trouble: its WARN and ERROR log
// lines and sanitizer reports.
constexpr std::string_view kTroubleMarks[] = {" WARN]", " ERROR]", "runtime error:", "Sanitizer"};

bool trouble(std::string_view line) {
  for (std::string_view mark : kTroubleMarks) {
    if (line.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// The trouble lines, printed to stderr (the first 20); their count.
int report_warnings(const std::string& log) {
  int count = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line = std::string_view(log).substr(start, end - start);
    if (trouble(line)) {
      if (count++ < 20) std::fprintf(stderr, "server: %.*s\n", static_cast<int>(line.size()), line.data());
    }
    start = end + 1;
  }
  return count;
}

void BM_PlayLoad(benchmark::State& state) {
  Packets pk;
  if (!pk.load()) {
    state.SkipWithError("no 1.20.1 packet table");
    return;
  }
  for (auto _ : state) {
    const int port = load_server::free_port();
    load_server::Proc proc;
    auto prepare = [](const std::string& dir) {
      return !kSavedWorld || terrain_world::write_world(dir + "/world", kSavedRegions, 32);
    };
    if (!proc.start(port, "max-players=" + std::to_string(kClients) + "\n", prepare)) {
      state.SkipWithError("the server did not start");
      return;
    }
    const double cpu0 = load_server::cpu_seconds(proc.pid);
    load_server::CpuSampler sampler(proc.pid);
    const Clock::time_point t0 = Clock::now();
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < kClients; ++i) {
      bots.push_back(std::make_unique<Bot>(pk, i, port));
      if (!bots.back()->start()) std::fprintf(stderr, "walker %d could not connect\n", i);
    }
    std::vector<load_server::Tps> samples;
    drive(bots, proc, t0 + std::chrono::seconds(run_seconds()), samples);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = load_server::cpu_seconds(proc.pid) - cpu0;
    sampler.stop();
    const load_server::Memory mem = load_server::memory_of(proc.pid);
    const load_server::Tps last = proc.ask_tps();

    Totals t;
    for (const std::unique_ptr<Bot>& b : bots) {
      b->add_to(t);
      if (!b->kick_reason().empty()) std::fprintf(stderr, "kicked: %s\n", b->kick_reason().c_str());
    }
    bots.clear();
    proc.stop();

    double tps_min = -1, avg_max = -1, avg_sum = 0;
    for (const load_server::Tps& s : samples) {
      tps_min = tps_min < 0 ? s.tps : std::min(tps_min, s.tps);
      avg_max = std::max(avg_max, s.avg_us);
      avg_sum += s.avg_us;
    }
    auto& c = state.counters;
    c["tps"] = last.tps;
    c["avg_tick_us"] = last.avg_us;
    c["tps_min"] = tps_min;
    c["avg_tick_us_max"] = avg_max;
    c["avg_tick_us_mean"] = samples.empty() ? -1 : avg_sum / static_cast<double>(samples.size());
    c["ticks_per_s"] = t.ticks_per_s;
    c["time_gap_ms_max"] = t.gap_max;
    c["time_gap_ms_mean"] = t.gaps > 0 ? t.gap_sum / static_cast<double>(t.gaps) : -1;
    c["view_ms_mean"] = t.full_view > 0 ? t.view_sum / t.full_view : -1;
    c["view_ms_max"] = t.view_max;
    c["rss_mb"] = mem.rss_kb / 1024.0;
    c["rss_peak_mb"] = mem.peak_kb / 1024.0;
    c["cpu_percent"] = cpu >= 0 ? 100.0 * cpu / wall : -1;
    c["clients"] = kClients;
    c["saved_world"] = kSavedWorld ? 1 : 0;
    c["cpu_us_per_tick"] = sampler.us_per_tick();
    c["cpu_us_worst_50ms"] = sampler.worst_50ms_us();
    c["cpu_us_per_tick_per_client"] = sampler.us_per_tick() / kClients;
    c["joined"] = t.joined;
    c["full_view"] = t.full_view;
    c["kicked"] = t.kicked;
    c["closed"] = t.closed;
    c["warnings"] = report_warnings(proc.seen);
    c["server_exit"] = proc.exit_code;
    c["moves"] = static_cast<double>(t.moves);
    c["chats"] = static_cast<double>(t.chats);
    c["chat_lines_seen"] = static_cast<double>(t.chat_lines_seen);
    c["keepalives"] = static_cast<double>(t.keepalives);
    c["columns"] = static_cast<double>(t.columns);
    c["unloads"] = static_cast<double>(t.unloads);
    c["rx_mb"] = t.rx_bytes / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_PlayLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
