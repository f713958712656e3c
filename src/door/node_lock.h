// One door per node: a node in play is held by its door for the visit's life, with a lock on the
// node's lock file in the node folder, so that a second door started on the same node (two
// callers of one listener, a board that gives one node number twice) refuses instead of playing
// the same character beside the first.
#pragma once

#include <string>

namespace door {

// The node's lock file: "NodeLock." and the node number, in the node folder.
std::string node_lock_file_name();

// Holds the current node until the process ends. A node held by another door is a run-time error
// that names the process holding it (its number and host, from the lock file). A lock file that
// cannot be made or locked (a folder that is not writable, a file system without locks) holds
// nothing and stops nothing: the node log says so and the visit goes on.
void hold_the_node();

// Lets the node go (tests; the end of the process does it for the door).
void release_the_node();

}  // namespace door
