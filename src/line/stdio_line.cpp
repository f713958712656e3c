// The caller on standard input and output (a board that connects them there, often through a
// pty). A terminal is put in raw mode, as the door reads each key itself and sends its own line
// ends, and put back as it was when the line closes and at every end of the process (the door's
// first act has already stopped its echo and signal keys, see host::take_terminal).
#include <termios.h>
#include <unistd.h>

#include "host/terminal_modes.h"
#include "line/fd_line.h"

namespace line {

namespace {

class StdioLine : public FdLine {
 public:
  StdioLine(int in_fd, int out_fd, LineOptions options) : FdLine(in_fd, out_fd, options) {
    termios mode{};
    if (isatty(in_fd) && tcgetattr(in_fd, &mode) == 0) {
      cfmakeraw(&mode);
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
      raw_ = host::set_terminal_modes(in_fd, mode);
    }
    start();
  }
  ~StdioLine() override { close(); }

  void close() override {
    if (in_fd_ >= 0 && raw_) host::restore_terminal(in_fd_);
    raw_ = false;
    detach();
  }

 private:
  bool raw_ = false;  // in_fd_ is a terminal this line made raw
};

}  // namespace

std::unique_ptr<HostLine> make_stdio_line(int in_fd, int out_fd, LineOptions options) {
  return std::make_unique<StdioLine>(in_fd, out_fd, options);
}

}  // namespace line
