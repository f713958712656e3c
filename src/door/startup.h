// The door's entry: the node argument and the start-up steps in their order.
#pragma once

#include <optional>
#include <string>

#include "door/game.h"
#include "host/clock.h"
#include "host/record_file.h"

namespace door {

// The node number from the command-line tail, or nothing when the tail holds no "N".
std::optional<int> parse_node_argument(const std::string& tail);

// The first field of a text file's first line (empty for an empty file). An unquoted value loses
// its trailing blanks, a quoted one is kept as written.
std::string first_field_of(const std::string& dos_path,
                           host::Extent extent = host::Extent::ToTheEnd);
// The same rule for one line's text.
std::string first_field_text(const std::string& line);

// How long a node waits for the daily maintenance another node is making (the lock on
// TheDate.Dat) before its visit goes on without it.
inline constexpr host::Millis kMaintenanceWait{120'000};
// The daily maintenance check: runs the maintenance program when TheDate.Dat holds a date other
// than today's, then writes today's date there; exactly one node of all that share the folder
// runs it on a new day.
void daily_maintenance_check();

// Reads the first field of vocast.cfg (in the node folder) into CastleDir.
void read_castle_dir();

// The daily maintenance program a visit runs: the `event` setting, or DataDir + "EVENT.EXE" as
// found on this host; empty when its path cannot be made (a drive without a setting).
std::string maintenance_program();

// The node log's note about the maintenance program begins with these words and the program's
// full path, then how it ended: "exited with status 3", "could not be started: ...", "is missing:
// not run". `vocast check` finds the last of them again.
inline constexpr const char* kMaintenanceLogText = "the daily maintenance program ";

// For a process running as root: "uid 1001 (sbbs)" when `folder` belongs to another user, else
// empty.
std::string folder_owned_by_another(const std::string& folder);

// The whole run of `game`: argv as main got it. Returns the exit status (always 0).
int run_door(int argc, char** argv, const Game& game);

}  // namespace door
