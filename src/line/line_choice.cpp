#include "line/line_choice.h"

#include <fcntl.h>

namespace line {

namespace {

// An inherited descriptor survives exec, so it cannot be close-on-exec; the door's own sockets
// are.
bool inherited_socket(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0 && is_caller_socket(fd);
}

std::string tty_device(int port) {
  const LineChoice& choice = line_choice();
  if (auto it = choice.tty_devices.find(port); it != choice.tty_devices.end()) return it->second;
  return "/dev/ttyS" + std::to_string(port - 1);
}

}  // namespace

LineChoice& line_choice() {
  static LineChoice choice;
  return choice;
}

bool line_chosen_by_settings() {
  const LineChoice& choice = line_choice();
  return choice.kind == LineKind::Stdio || (choice.kind == LineKind::Tcp && choice.tcp_port > 0);
}

std::unique_ptr<HostLine> open_line(int com_port, const TtyFormat& format) {
  const LineChoice& choice = line_choice();
  const LineOptions options{choice.telnet, choice.charset == Charset::Utf8, choice.erase};
  switch (choice.kind) {
    case LineKind::Auto:
      if (inherited_socket(com_port)) return make_socket_line(com_port, true, options);
      return make_tty_line(tty_device(com_port), format, options);
    case LineKind::Socket:
      if (is_caller_socket(com_port)) return make_socket_line(com_port, true, options);
      return nullptr;
    case LineKind::Stdio:
      return make_stdio_line(0, 1, options);
    case LineKind::Tty:
      return make_tty_line(tty_device(com_port), format, options);
    case LineKind::Tcp:
      return make_tcp_line(choice.tcp_host, choice.tcp_port, options);
  }
  return nullptr;
}

}  // namespace line
