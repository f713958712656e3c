// Screen files (*.cns): text lines with colour codes and ANSI sequences; a line starting with
// "*" is a page break.
#pragma once

#include <string>

namespace term {

// Shows DataDir + name.
void show_screen_file(const std::string& name);

}  // namespace term
