// props_defaults: the built-in server.properties defaults.
//
// 57 "key=value\n" lines in alphabetical key order (1244 bytes). A newly
// generated file is the header line followed by these lines (1273 bytes);
// a file that lacks some of the keys gets the missing lines appended.
#pragma once

#include <string_view>

namespace props_defaults {

// Holds the text of a default properties file as two compile-time strings, a comment line and the
// key lines, with their sizes fixed by assertions that stop the build when an edit changes a
// length.
constexpr std::string_view kHeader = "#Minecraft server properties\n";

// Adjacent literals join into one string, so each entry needs its own \n or it runs into the next
// key. The doubled backslash in level-type puts a single one into the file, the properties
// format's escape for a colon. Keys with an empty value still keep their "=".
constexpr std::string_view kText =
    "accepts-transfers=false\n"
    "allow-flight=false\n"
    "allow-nether=true\n"
    "broadcast-console-to-ops=true\n"
    "broadcast-rcon-to-ops=true\n"
    "difficulty=easy\n"
    "enable-command-block=false\n"
    "enable-jmx-monitoring=false\n"
    "enable-query=false\n"
    "enable-rcon=false\n"
    "enable-status=true\n"
    "enforce-secure-profile=false\n"
    "enforce-whitelist=false\n"
    "entity-broadcast-range-percentage=100\n"
    "force-gamemode=false\n"
    "function-permission-level=2\n"
    "gamemode=survival\n"
    "generate-structures=true\n"
    "generator-settings={}\n"
    "hardcore=false\n"
    "hide-online-players=false\n"
    "initial-disabled-packs=\n"
    "initial-enabled-packs=vanilla\n"
    "level-name=world\n"
    "level-seed=\n"
    "level-type=minecraft\\:normal\n"
    "max-chained-neighbor-updates=1000000\n"
    "max-players=20\n"
    "max-tick-time=60000\n"
    "max-world-size=29999984\n"
    "motd=A Kolm Minecraft Server\n"
    "network-compression-threshold=256\n"
    "online-mode=false\n"
    "op-permission-level=4\n"
    "player-idle-timeout=0\n"
    "prevent-proxy-connections=false\n"
    "pvp=true\n"
    "query.port=25565\n"
    "rate-limit=0\n"
    "rcon.password=\n"
    "rcon.port=25575\n"
    "require-resource-pack=false\n"
    "resource-pack=\n"
    "resource-pack-prompt=\n"
    "resource-pack-sha1=\n"
    "server-ip=\n"
    "server-port=25565\n"
    "simulation-distance=10\n"
    "spawn-animals=true\n"
    "spawn-monsters=true\n"
    "spawn-npcs=true\n"
    "spawn-protection=16\n"
    "sync-chunk-writes=true\n"
    "text-filtering-config=\n"
    "use-native-transport=true\n"
    "view-distance=10\n"
    "white-list=false\n";

// Changing max-players from 20 to 100 adds one byte, so the sizes become 1245 and 1274 and both
// assertions need the new numbers. A change that keeps the length, such as easy to hard, is not
// noticed here.
static_assert(kText.size() == 1244);
static_assert(kHeader.size() + kText.size() == 1273);

}  // namespace props_defaults
