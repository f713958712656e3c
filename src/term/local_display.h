// The local ANSI display: renders the bytes sent to the caller on the node's console, with the
// console's own rules for the sequences it knows.
#pragma once

#include <string_view>

namespace term {

struct AnsiState {
  int ConsoleFg = 7;
  int ConsoleBg = 0;
  int AnsiLastIntensity = 0;
  int AnsiLastFgCode = 0;
  int AnsiLastBgCode = 0;
};

AnsiState& ansi_state();

void local_display(std::string_view text);
// The same rendering without the carrier test, for text that never goes to the caller (what the
// maintenance program writes while the door waits for it).
void local_display_only(std::string_view text);

}  // namespace term
