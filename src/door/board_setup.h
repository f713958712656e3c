// `vocast setup BOARD NODES`: sets the game folder (the current folder) up for a named board and
// a number of nodes. It writes what the door reads on each node, with the board's own paths (the
// link file LINKTO.<node> naming the drop file where the board writes it, SETUP.<node> copied from
// the game's SETUP.CFG where the node has none, vocast.ini, and the start script the board needs),
// then prints what the sysop does on the board's side (the section, menu entry or listener lines
// to paste), the owner the folder needs and the check to run for every node.
//
// It changes no file it did not write: a file already there with other contents is named and
// left as it is, and nothing is written, unless --force is given (it then says which it
// replaces). It never changes an owner: it prints the chown command to run.
#pragma once

#include <string>
#include <vector>

namespace door {

// The words after "setup". Returns the exit status: 0 when the folder is set up, 1 when it could
// not be (a file differs without --force, no SETUP.CFG, a file that cannot be written), 2 on a
// command line it cannot read (with the usage on standard error).
int run_board_setup(const std::vector<std::string>& words);

}  // namespace door
