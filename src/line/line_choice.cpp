#include "line/line_choice.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/text.h"

namespace line {

namespace {

std::string& open_problem() {
  static std::string problem;
  return problem;
}

// Why descriptor `fd` is not a caller's socket.
std::string socket_problem(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0)
    return "no such descriptor is open in the door (a board passes it when it starts the door)";
  if (!S_ISSOCK(st.st_mode)) return "the descriptor is open but is no socket";
  return "the descriptor is a socket that is not connected to a caller";
}

}  // namespace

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

LineChoice& line_choice() {
  static LineChoice choice;
  return choice;
}

LineSettingRead read_line_setting(LineChoice& choice, std::string_view key,
                                  std::string_view written_key, std::string_view value) {
  const std::string lower = host::ascii_lower(value);
  const std::string as_written(value);
  const std::string named(written_key);
  LineSettingRead read{true, std::nullopt};
  const auto refuse = [&](std::string why) {
    read.problem = std::move(why);
    return read;
  };
  if (key == "line") {
    std::string names;
    for (const LineKindName& kind : kLineKinds) {
      if (lower == kind.name) {
        choice.kind = kind.kind;
        return read;
      }
      names += names.empty() ? "" : &kind == std::end(kLineKinds) - 1 ? " or " : ", ";
      names += kind.name;
    }
    return refuse("\"line\" must be " + names + ", not \"" + as_written + "\"");
  }
  if (key == "telnet") {
    const std::optional<bool> on = host::on_off_word(value);
    if (!on) return refuse("\"" + named + "\" must be on or off, not \"" + as_written + "\"");
    choice.telnet = *on;
    return read;
  }
  if (key == "charset") {
    if (lower == "cp437") {
      choice.charset = Charset::Cp437;
    } else if (lower == "utf8" || lower == "utf-8") {
      choice.charset = Charset::Utf8;
    } else {
      return refuse("\"charset\" must be cp437 or utf8, not \"" + as_written + "\"");
    }
    return read;
  }
  if (key == "erase") {
    if (lower == "8") {
      choice.erase = EraseKeys::Backspace;
    } else if (lower == "127") {
      choice.erase = EraseKeys::Delete;
    } else if (lower == "both") {
      choice.erase = EraseKeys::Both;
    } else {
      return refuse("\"erase\" must be 8, 127 or both, not \"" + as_written + "\"");
    }
    return read;
  }
  if (key == "tcp_host") {
    if (value.empty()) return refuse("\"tcp_host\" needs a host name or address");
    choice.tcp_host = as_written;
    return read;
  }
  if (key == "tcp_port" || key == "tcp") {
    const std::optional<long> port = host::digits_number(value, 9);
    if (!port || *port < 1 || *port > 65535)
      return refuse("\"" + named + "\" must be a port number from 1 to 65535, not \"" + as_written +
                    "\"");
    choice.tcp_port = static_cast<int>(*port);
    if (key == "tcp") choice.kind = LineKind::Tcp;
    return read;
  }
  if (key.size() > 3 && key.starts_with("tty")) {
    const std::optional<long> port = host::digits_number(key.substr(3), 9);
    if (!port || *port < 1) return refuse("\"" + named + "\" must name a port, as in tty1");
    if (value.empty()) return refuse("\"" + named + "\" needs a device, as in /dev/ttyUSB0");
    choice.tty_devices[static_cast<int>(*port)] = as_written;
    return read;
  }
  return LineSettingRead{};
}

bool line_chosen_by_settings() {
  const LineChoice& choice = line_choice();
  return choice.kind == LineKind::Stdio || choice.kind == LineKind::Tcp;
}

std::string line_description(int com_port) {
  const LineChoice& choice = line_choice();
  const std::string port = std::to_string(com_port);
  switch (choice.kind) {
    case LineKind::Auto:
      if (inherited_socket(com_port)) return "an inherited socket, descriptor " + port;
      return "an inherited socket, descriptor " + port + ", when the board passes one, else " +
             "the serial device " + tty_device(com_port) + " (port " + port + ")";
    case LineKind::Socket:
      return "an inherited socket, descriptor " + port + " (line = socket)";
    case LineKind::Stdio:
      return "standard input and output (line = stdio)";
    case LineKind::Tty:
      return "the serial device " + tty_device(com_port) + " (port " + port + ", line = tty)";
    case LineKind::Tcp:
      if (choice.tcp_port <= 0) return "a TCP connection to " + choice.tcp_host + " (line = tcp)";
      return "a TCP connection to " + choice.tcp_host + " port " + std::to_string(choice.tcp_port);
  }
  return {};
}

const std::string& line_open_problem() {
  return open_problem();
}

std::unique_ptr<HostLine> open_line(int com_port, const TtyFormat& format) {
  const LineChoice& choice = line_choice();
  const LineOptions options{choice.telnet, choice.charset == Charset::Utf8, choice.erase};
  open_problem().clear();
  const std::string port = std::to_string(com_port);
  auto failed = [&](const std::string& what, const std::string& why) {
    open_problem() = what + ": " + why;
    return nullptr;
  };
  auto reason = [] { return std::string(std::strerror(errno)); };
  std::unique_ptr<HostLine> line;
  switch (choice.kind) {
    case LineKind::Auto:
      if (inherited_socket(com_port)) return make_socket_line(com_port, true, options);
      errno = 0;
      if ((line = make_tty_line(tty_device(com_port), format, options))) return line;
      return failed("no inherited socket " + port + " (" + socket_problem(com_port) +
                        ") and the serial device " + tty_device(com_port) + " (port " + port + ")",
                    reason());
    case LineKind::Socket:
      if (is_caller_socket(com_port)) return make_socket_line(com_port, true, options);
      return failed("the inherited socket, descriptor " + port, socket_problem(com_port));
    case LineKind::Stdio:
      return make_stdio_line(0, 1, options);
    case LineKind::Tty:
      errno = 0;
      if ((line = make_tty_line(tty_device(com_port), format, options))) return line;
      return failed("the serial device " + tty_device(com_port) + " (port " + port + ")", reason());
    case LineKind::Tcp:
      if (choice.tcp_port <= 0)
        return failed("a TCP connection to " + choice.tcp_host,
                      "no port is set: give tcp_port in vocast.ini, or --tcp=PORT");
      errno = 0;
      if ((line = make_tcp_line(choice.tcp_host, choice.tcp_port, options))) return line;
      return failed(
          "a TCP connection to " + choice.tcp_host + " port " + std::to_string(choice.tcp_port),
          reason());
  }
  return nullptr;
}

}  // namespace line
