// Start-up of the dedicated server: the command line, then the shell's
// steps in their fixed order, each one able to end the start with a code.
#include "server/dd_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "server/dd_cfg.h"
#include "server/dd_lists.h"
#include "server/dd_lock.h"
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

constexpr std::string_view kWorldMissing =
    "World not found: running a non-persistent superflat world (world creation is not implemented yet)";
// Said right after it: without a world folder no player file is kept, so a
// host is told that his friends' inventories go with their leave too.
constexpr std::string_view kInventoriesNotKept =
    "Player data is not kept either: every player's inventory is lost when he leaves (give the server a world "
    "folder to keep it)";

// Why a path that is a symbolic link cannot be followed (a world kept on a
// disk that is not mounted); empty when it is no link or can be followed.
std::string dangling_link(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0) return {};
  const std::string target = file_io::write_target(path);
  if (target.empty()) return "it is a symbolic link that cannot be followed";
  return "it links to " + target + ", which does not exist";
}

// The level.dat probe: the line that stops the start, or empty when the
// world is to be served or when there is none (world_folder is then
// cleared). Only nothing at all at the path means "no world" (the WARN
// names the path looked at); level.dat or the world folder being a link to
// something missing, a level.dat that is not a regular file or cannot be
// opened or parsed stops the start. The open never waits on a FIFO.
std::string probe_level_dat(std::string& world_folder) {
  const std::string level_dat = world_folder + "/level.dat";
  int err = 0;
  file_io::close_file(file_io::open_read(level_dat, &err));
  if (err == ENOENT) {
    for (const std::string& path : {level_dat, world_folder}) {
      if (const std::string why = dangling_link(path); !why.empty()) return "Could not open " + path + ": " + why;
    }
    dd_log::emit(dd_log::kWarn, std::string(kWorldMissing) + " (looked for " + level_dat + ")");
    dd_log::emit(dd_log::kWarn, std::string(kInventoriesNotKept));
    world_folder.clear();
    return {};
  }
  if (err != 0) return "Could not open " + level_dat + ": " + file_io::error_text(err);
  if (sv_save::LevelInfo info; !sv_save::read_level(world_folder, info))
    return "Could not read " + level_dat + ": it is not a valid NBT file";
  return {};
}

// A lock that could not be taken for another reason than a holder: the
// start goes on (the folder may be read-only, or on a file system without
// locks) and says what is not guarded.
void warn_unlocked(const dd_lock::Lock& lock, const std::string& what, std::string_view risk) {
  if (lock.status != dd_lock::Status::failed) return;
  dd_log::emit(dd_log::kWarn,
               "Could not lock " + what + " (" + file_io::error_text(lock.err) + "): " + std::string(risk));
}

// The names of the files the server writes, folder by folder: a temporary
// file of any other name is the operator's and stays.
bool is_base_file(std::string_view n) { return n == "server.properties" || n == "ops.json" || n == "whitelist.json"; }
bool is_log_file(std::string_view n) { return n == "latest.log"; }
bool is_level_file(std::string_view n) { return n == "level.dat"; }

// Takes a decimal integer (a minus sign allowed) off the front of n.
bool take_int(std::string_view& n) {
  size_t i = !n.empty() && n[0] == '-' ? 1 : 0;
  const size_t first = i;
  while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
  if (i == first) return false;
  n.remove_prefix(i);
  return true;
}

// "<head>X.Z<tail>" with whole numbers X and Z.
bool is_coords_name(std::string_view n, std::string_view head, std::string_view tail) {
  if (!n.starts_with(head) || !n.ends_with(tail)) return false;
  n = n.substr(head.size(), n.size() - head.size() - tail.size());
  return take_int(n) && n.starts_with('.') && (n.remove_prefix(1), take_int(n)) && n.empty();
}

// Region files r.X.Z.mca and the external chunk files c.X.Z.mcc beside them.
bool is_region_file(std::string_view n) { return is_coords_name(n, "r.", ".mca") || is_coords_name(n, "c.", ".mcc"); }

// <uuid>.dat: the player's UUID in lower-case hex with its four dashes.
bool is_player_file(std::string_view n) {
  constexpr std::string_view kDat = ".dat";
  constexpr size_t kUuidLength = 36;
  if (n.size() != kUuidLength + kDat.size() || !n.ends_with(kDat)) return false;
  for (size_t i = 0; i < kUuidLength; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (n[i] >= '0' && n[i] <= '9') || (n[i] >= 'a' && n[i] <= 'f');
    if (dash ? n[i] != '-' : !hex) return false;
  }
  return true;
}

struct OwnFiles {
  std::string_view sub;  // the folder below the base or world folder
  file_io::NameTest own;
};
constexpr OwnFiles kBaseFiles[] = {{"", is_base_file}, {"/logs", is_log_file}};
constexpr OwnFiles kWorldFiles[] = {{"", is_level_file}, {"/region", is_region_file}, {"/playerdata", is_player_file}};

// Removes the temporary files that writes cut short by a killed process
// left of the files the server writes: in the base folder and its logs, in
// the world folder with its region and player-data folders when a world is
// in use, and beside the final targets of those of its files that are
// links. One INFO line when there were any.
void remove_leftovers(const std::string& base_dir, const std::string& world_folder) {
  const std::string base = base_dir.empty() ? std::string(".") : base_dir;
  uint64_t removed = 0;
  for (const OwnFiles& f : kBaseFiles) removed += file_io::remove_temp_files(base + std::string(f.sub), f.own);
  if (!world_folder.empty()) {
    for (const OwnFiles& f : kWorldFiles) {
      removed += file_io::remove_temp_files(world_folder + std::string(f.sub), f.own);
    }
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

void log_listen_failed(const sv_state::Config& cfg, uint16_t port, int err) {
  std::string msg = "Could not listen on ";
  if (cfg.bind_address == 0) msg += '*';
  for (int shift = 24; shift >= 0 && cfg.bind_address != 0; shift -= 8) {
    msg += std::to_string((cfg.bind_address >> shift) & 0xFF);
    if (shift > 0) msg += '.';
  }
  msg += ':';
  msg += std::to_string(port);
  msg += ": ";
  msg += file_io::error_text(err);
  dd_log::emit(dd_log::kError, msg);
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
  // The base folder is locked before its log is emptied: a second start
  // there says why it stops on standard output alone and leaves the running
  // server's log as it is.
  const std::string base = st.args.base_dir.empty() ? std::string(".") : st.args.base_dir;
  file_io::make_dirs(base);
  st.folder_lock = dd_lock::lock_folder(base);
  if (st.folder_lock.status == dd_lock::Status::busy) {
    dd_log::emit(dd_log::kError, "The folder " + base + " is in use by another server");
    return kExitFailed;
  }
  dd_log::log_open(st.args.base_dir);
  dd_state::Dedi* dedi = dd_state::dedi_new(queue);
  if (dedi == nullptr || !textbuf::buf_append_text(dedi->base_dir, st.args.base_dir)) return kExitFailed;
  dd_log::emit(dd_log::kInfo, "Starting Kolm Minecraft server version 1.20.1");
  warn_unlocked(st.folder_lock, "the folder " + base, "another server could be started in it");

  if (!dd_cfg::load_properties(*dedi, st.props)) return kExitFailed;
  st.cfg = sv_state::config_default();
  st.port = 25565;
  st.level_name = "world";
  if (!dd_cfg::config_from_props(st.props, st.cfg, st.port, st.level_name)) return kExitFailed;
  if (st.args.port_override >= 0) st.port = uint16_t(st.args.port_override);
  if (!dd_lists::lists_load()) return kExitFailed;

  st.world_folder = world_folder_of(st.args, st.level_name);
  const std::string world = st.world_folder;
  st.world_lock = dd_lock::lock_world(world);
  if (st.world_lock.status == dd_lock::Status::busy) {
    dd_log::emit(dd_log::kError, "The world folder " + world + " is in use by another server");
    return kExitFailed;
  }
  if (st.world_lock.status == dd_lock::Status::linked) {
    dd_log::emit(dd_log::kError, "The world folder " + world + " cannot be locked: " + world + "/" +
                                     dd_lock::kSessionLock +
                                     " is a symbolic link (a save replacing the file it names would leave the world"
                                     " unlocked); remove it and start again");
    return kExitFailed;
  }
  if (const std::string refused = probe_level_dat(st.world_folder); !refused.empty()) {
    dd_log::emit(dd_log::kError, refused);
    return kExitFailed;
  }
  // No world to serve: only the base folder stays locked.
  if (st.world_folder.empty()) dd_lock::release_world(st.world_lock, world);
  if (!st.world_folder.empty()) {
    warn_unlocked(st.world_lock, world + "/" + dd_lock::kSessionLock,
                  "another server or the game could use this world at the same time");
  }
  remove_leftovers(st.args.base_dir, st.world_folder);
  log_binding(st.cfg, st.port);
  return kContinue;
}

}  // namespace dd_start
