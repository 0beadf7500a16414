// dd_cmds: the console's commands.
//
// Each console line is one command word and its arguments; every reply is
// an INFO log line (a failure that loses data is a WARN line). The commands
// run on the server thread inside the console phase, touch the server
// record, the lists and the configuration without locks, and act on players
// at once (kicks, chat, time, command trees). "stop" only raises the console
// queue's stop counter; the main thread then shuts the server down.
// "save-all" starts a save in the background (sv_persist) and says "Saved
// the game", or that it could not save everything, once the save is settled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace dd_cmds {

constexpr int64_t kDayLength = 24000;

// Runs one console line. An empty word (or "/" alone) does nothing; an
// unknown word gets "Unknown or incomplete command, see below for error".
void console_execute(sv_core::Server& server, std::string_view line);

void cmd_help(sv_core::Server& server, std::string_view rest);
void cmd_stop(sv_core::Server& server, std::string_view rest);
void cmd_list(sv_core::Server& server, std::string_view rest);
void cmd_say(sv_core::Server& server, std::string_view rest);
void cmd_op(sv_core::Server& server, std::string_view rest);
void cmd_deop(sv_core::Server& server, std::string_view rest);
void cmd_kick(sv_core::Server& server, std::string_view rest);
void cmd_whitelist(sv_core::Server& server, std::string_view rest);
void cmd_save_all(sv_core::Server& server, std::string_view rest);
void cmd_time(sv_core::Server& server, std::string_view rest);
void cmd_tps(sv_core::Server& server, std::string_view rest);
void cmd_version(sv_core::Server& server, std::string_view rest);

// The first live session whose name equals `name` ASCII case-insensitively
// (slots 0 to 31), or null.
sv_state::Session* session_by_name(sv_core::Server& server, std::string_view name);
// With the whitelist on and enforced: kicks every live player not on it.
void enforce_whitelist(sv_core::Server& server);
// The reply of "whitelist list".
std::string whitelist_list();
// Sets the day time (unreduced), sends it to every player and logs it.
void time_set(sv_core::Server& server, int64_t day_time);
void time_reply(std::string_view prefix, int64_t value);
// Day time modulo 24000, always 0 to 23999.
int64_t day_time_of(const sv_core::Server& server);
std::string text_buf(std::string_view a, std::string_view b, std::string_view c);

}  // namespace dd_cmds
