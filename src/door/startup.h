// The door's entry: the node argument and the start-up steps in their order.
#pragma once

#include <optional>
#include <string>

namespace door {

// The node number from the command-line tail, or nothing when the tail holds no "N".
std::optional<int> parse_node_argument(const std::string& tail);

// The whole run: argv as main got it. Returns the exit status (always 0).
int run_door(int argc, char** argv);

}  // namespace door
