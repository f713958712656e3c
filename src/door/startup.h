// The door's entry: the node argument and the start-up steps in their order.
#pragma once

#include <optional>
#include <string>

namespace door {

// The node number from the command-line tail, or nothing when the tail holds no "N".
std::optional<int> parse_node_argument(const std::string& tail);

// The first field of a text file's first line (empty for an empty file). An unquoted value loses
// its trailing blanks, a quoted one is kept as written.
std::string first_field_of(const std::string& dos_path);

// Reads the first field of vocast.cfg (in the node folder) into CastleDir.
void read_castle_dir();

// The daily maintenance program a visit runs: the `event` setting, or DataDir + "EVENT.EXE" as
// found on this host; empty when its path cannot be made (a drive without a setting).
std::string maintenance_program();

// The whole run: argv as main got it. Returns the exit status (always 0).
int run_door(int argc, char** argv);

}  // namespace door
