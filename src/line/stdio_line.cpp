// The caller on standard input and output (a board that connects them there, often through a
// pty). A terminal is put in raw mode, as the door reads each key itself and sends its own line
// ends, and put back as it was when the line closes and when the process ends.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "line/fd_line.h"

namespace line {

namespace {

// The terminal as it was, kept where the exit of the process can reach it.
struct SavedTerminal {
  bool saved = false;
  int fd = -1;
  termios mode{};
};
SavedTerminal saved_terminal;

void restore_saved_terminal() {
  if (!saved_terminal.saved) return;
  tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.mode);
  saved_terminal.saved = false;
}

class StdioLine : public FdLine {
 public:
  StdioLine(int in_fd, int out_fd, LineOptions options) : FdLine(in_fd, out_fd, options) {
    termios mode{};
    if (isatty(in_fd) && tcgetattr(in_fd, &mode) == 0) {
      restore_saved_terminal();
      saved_terminal = SavedTerminal{true, in_fd, mode};
      static bool at_exit = false;
      if (!at_exit) {
        at_exit = true;
        std::atexit(restore_saved_terminal);
      }
      cfmakeraw(&mode);
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
      tcsetattr(in_fd, TCSANOW, &mode);
    }
    start();
  }
  ~StdioLine() override { close(); }

  void close() override {
    if (in_fd_ >= 0 && saved_terminal.saved && saved_terminal.fd == in_fd_)
      restore_saved_terminal();
    detach();
  }
};

}  // namespace

std::unique_ptr<HostLine> make_stdio_line(int in_fd, int out_fd, LineOptions options) {
  return std::make_unique<StdioLine>(in_fd, out_fd, options);
}

}  // namespace line
