// The termios side of a serial device line.
#pragma once

#include <termios.h>

#include "line/host_line.h"

namespace line {

// Puts `mode` in raw mode with the line format: the speed, data bits, parity and stop bits when
// the speed is not 0 (0 keeps what the board set), and the flow control always.
void set_line_format(termios& mode, const TtyFormat& format);

}  // namespace line
