// Screen files (*.cns): text lines with colour codes and ANSI sequences; a line starting with
// "*" is a page break.
#pragma once

#include <string>

namespace term {

// Shows DataDir + name. Each screen is read once a visit (no node writes one while it is played);
// a location drawn again shows it as it was read.
void show_screen_file(const std::string& name);
// Forgets the screens read: the next show of each reads its file (a new visit in this process).
void forget_screens();

}  // namespace term
