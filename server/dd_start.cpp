// Start-up of the dedicated server: the command line, then the shell's
// steps in their fixed order, each one able to end the start with a code.
#include "server/dd_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "server/dd_cfg.h"
#include "server/dd_lists.h"
#include "server/dd_log.h"
#include "server/dd_state.h"
#include "server/dd_text.h"
#include "server/file_io.h"
#include "world/sv_save.h"

namespace dd_start {

namespace {

constexpr int64_t kMaxPort = 65535;

// Options that take a value, and where the value goes.
enum class Opt { dir, port, world };
struct OptName {
  std::string_view name;
  Opt opt;
};
constexpr OptName kOptions[] = {{"--dir", Opt::dir}, {"--port", Opt::port}, {"--world", Opt::world}};

bool set_option(Opt opt, std::string_view value, Args& out) {
  switch (opt) {
    case Opt::dir: out.base_dir = value; return true;
    case Opt::world: out.world = value; return true;
    case Opt::port: break;
  }
  dd_text::IntResult r = dd_text::parse_int_strict(value);
  if (r.status == dd_text::IntStatus::overflow && dd_text::trim(value)[0] != '-') return false;
  if (r.status != dd_text::IntStatus::ok || r.value < 0) {
    out.port_override = -1;
    return true;
  }
  if (r.value > kMaxPort) return false;
  out.port_override = r.value;
  return true;
}

std::string world_folder_of(const Args& args, std::string_view level_name) {
  if (!args.world.empty()) return args.world;
  std::string folder = args.base_dir;
  if (!folder.empty()) folder += '/';
  folder += level_name;
  return folder;
}

// The level.dat probe: 0 when the file opens as a file, ENOENT when it is
// missing (the only case that means "no world"), else the error that stops
// the start (a folder gives EISDIR).
int probe_level_dat(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  ::close(fd);
  return err;
}

// Removes the temporary files that writes cut short by a killed process
// left in the folders the server writes: the base folder and its logs, and
// the world folder with its region and player-data folders when a world is
// in use. One INFO line when there were any.
void remove_leftovers(const std::string& base_dir, const std::string& world_folder) {
  std::string base = base_dir.empty() ? std::string(".") : base_dir;
  uint64_t removed = file_io::remove_temp_files(base) + file_io::remove_temp_files(base + "/logs");
  if (!world_folder.empty()) {
    for (const char* sub : {"", "/region", "/playerdata"}) removed += file_io::remove_temp_files(world_folder + sub);
  }
  if (removed > 0) {
    dd_log::emit(dd_log::kInfo, "Removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") +
                                    " left by an interrupted save");
  }
}

}  // namespace

bool parse_args(int argc, const char* const* argv, Args& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] == nullptr ? std::string_view{} : std::string_view(argv[i]);
    if (arg == "nogui" || arg == "--nogui") continue;
    const OptName* found = nullptr;
    for (const OptName& o : kOptions) {
      if (arg == o.name) found = &o;
    }
    if (found == nullptr || i + 1 >= argc || argv[i + 1] == nullptr) return false;
    if (!set_option(found->opt, argv[++i], out)) return false;
  }
  return true;
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void push_seconds(textbuf::Buf& out, uint64_t ms) {
  std::string text = std::to_string(ms / 1000) + ".";
  uint64_t rest = ms % 1000;
  text += char('0' + rest / 100);
  text += char('0' + rest / 10 % 10);
  text += char('0' + rest % 10);
  textbuf::buf_append_text(out, text);
}

void elapsed_text(uint64_t start_ns, textbuf::Buf& out) { push_seconds(out, (monotonic_ns() - start_ns) / 1000000); }

void log_binding(const sv_state::Config& cfg, uint16_t port) {
  std::string msg = "Starting Minecraft server on ";
  msg += cfg.bind_address == 0 ? "*" : "bound address";
  msg += ':';
  msg += std::to_string(port);
  dd_log::emit(dd_log::kInfo, msg);
}

void log_done(uint64_t start_ns) {
  textbuf::Buf msg;
  textbuf::buf_append_text(msg, "Done (");
  elapsed_text(start_ns, msg);
  textbuf::buf_append_text(msg, "s)! For help, type \"help\"");
  dd_log::emit(dd_log::kInfo, textbuf::buf_view(msg));
  textbuf::buf_free(msg);
}

int start_up(int argc, const char* const* argv, dd_queue::Queue* queue, Startup& st) {
  st.start_ns = monotonic_ns();
  if (!parse_args(argc, argv, st.args)) {
    ssize_t ignored = ::write(STDOUT_FILENO, kUsage.data(), kUsage.size());
    (void)ignored;
    return kExitUsage;
  }
  dd_log::log_open(st.args.base_dir);
  dd_state::Dedi* dedi = dd_state::dedi_new(queue);
  if (dedi == nullptr || !textbuf::buf_append_text(dedi->base_dir, st.args.base_dir)) return kExitFailed;
  dd_log::emit(dd_log::kInfo, "Starting Kolm Minecraft server version 1.20.1");

  if (!dd_cfg::load_properties(*dedi, st.props)) return kExitFailed;
  st.cfg = sv_state::config_default();
  st.port = 25565;
  st.level_name = "world";
  if (!dd_cfg::config_from_props(st.props, st.cfg, st.port, st.level_name)) return kExitFailed;
  if (st.args.port_override >= 0) st.port = uint16_t(st.args.port_override);
  if (!dd_lists::lists_load()) return kExitFailed;

  st.world_folder = world_folder_of(st.args, st.level_name);
  const std::string level_dat = st.world_folder + "/level.dat";
  if (const int err = probe_level_dat(level_dat); err == ENOENT) {
    dd_log::emit(dd_log::kWarn,
                 "World not found: running a non-persistent superflat world (world creation is not implemented yet)");
    st.world_folder.clear();
  } else if (err != 0) {
    dd_log::emit(dd_log::kError, "Could not open " + level_dat + ": " + std::strerror(err));
    return kExitFailed;
  } else if (sv_save::LevelInfo info; !sv_save::read_level(st.world_folder, info)) {
    dd_log::emit(dd_log::kError, "Could not read " + level_dat + ": it is not a valid NBT file");
    return kExitFailed;
  }
  remove_leftovers(st.args.base_dir, st.world_folder);
  log_binding(st.cfg, st.port);
  return kContinue;
}

}  // namespace dd_start
