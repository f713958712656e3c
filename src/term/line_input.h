// Line input: one line of free text from whichever side types, with the block cursor, backspace
// and a length limit.
#pragma once

#include <string>

namespace term {

std::string read_line(int max_length);

}  // namespace term
