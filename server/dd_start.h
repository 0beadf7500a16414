// dd_start: the dedicated server's command line and start-up steps.
//
// start_up runs everything the main thread does before the server is
// started: it reads the command line, locks the base folder, opens the log,
// creates the shell's record, loads and completes server.properties, builds
// the settings record, applies --port, loads the two list files, locks the
// world folder, probes the world's level.dat, removes temporary files that
// interrupted writes left behind and announces the address. It never
// touches game state.
//
// Exit codes: 2 for a bad command line (the usage line is the only output:
// no log line, no file), 1 for a start that must not go on (an existing
// settings or list file that cannot be read, a port out of range, a
// malformed server-ip, a level.dat that exists but cannot be opened, for
// example for lack of permission, because it is a folder or a FIFO, or
// because it or the world folder is a symbolic link whose target is
// missing, or that does not parse; a base or world folder another process
// holds locked (dd_lock), or a session.lock that is a symbolic link, which
// stop the start before anything in that folder is touched). Only nothing at all at the level.dat
// path means "no world": a superflat world that is never saved, announced
// by a WARN that names the path looked at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/textbuf.h"
#include "server/dd_lock.h"
#include "server/dd_props.h"
#include "server/sv_state.h"

namespace dd_queue {
struct Queue;
}

namespace dd_start {

constexpr std::string_view kUsage = "usage: rozede-server [nogui] [--dir DIR] [--port N] [--world DIR]\n";
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// start_up's result when the server is to be started.
constexpr int kContinue = -1;

struct Args {
  std::string base_dir;        // empty: the current directory
  int64_t port_override = -1;  // -1: the properties decide
  std::string world;           // empty: <base>/<level-name>
};

// Reads the arguments after the program name. False for an unknown
// argument, an option without its value, or a --port of 65536 or more; a
// --port that is not a decimal number, or is negative, is ignored.
bool parse_args(int argc, const char* const* argv, Args& out);

// What the start-up steps hand to the server start.
struct Startup {
  uint64_t start_ns = 0;       // monotonic time at entry
  Args args;
  dd_props::Props props;       // the properties text, kept for the process's life
  sv_state::Config cfg;
  uint16_t port = 25565;
  std::string level_name = "world";
  std::string world_folder;    // empty: a superflat world that is never saved
  // Held until the process ends: the base folder's, and the world folder's
  // session.lock while a world is served.
  dd_lock::Lock folder_lock;
  dd_lock::Lock world_lock;
};

// Runs the start-up steps up to the server start. Returns kContinue when the
// server is to be started, else the exit code. `queue` is the console line
// queue recorded in the shell's record (borrowed for the process's life).
int start_up(int argc, const char* const* argv, dd_queue::Queue* queue, Startup& st);

// Monotonic clock in nanoseconds.
uint64_t monotonic_ns();
// Appends the time since start as seconds with exactly three decimals.
void elapsed_text(uint64_t start_ns, textbuf::Buf& out);
// Formats milliseconds as seconds with exactly three decimals.
void push_seconds(textbuf::Buf& out, uint64_t ms);
// "Starting Minecraft server on *:PORT" (or "bound address:PORT").
void log_binding(const sv_state::Config& cfg, uint16_t port);
// The ERROR "Could not listen on ADDRESS:PORT: REASON": the configured bind
// address ("*" for every address, server-ip empty; else its dotted form),
// the port asked for and the system's text for the errno.
void log_listen_failed(const sv_state::Config& cfg, uint16_t port, int err);
// "Done (S.mmms)! For help, type "help"".
void log_done(uint64_t start_ns);

}  // namespace dd_start
