// Which host line is the caller's: the line setting of the door's per-node settings, and the
// choice it makes together with the port number of the drop file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "line/host_line.h"

namespace line {

enum class LineKind {
  Auto,    // the port from the drop file names an inherited socket, or a serial device
  Socket,  // the port number is an inherited socket descriptor
  Stdio,   // standard input and output are the caller's line (never guessed)
  Tty,     // a serial device through termios
  Tcp,     // a TCP connection to a port on this machine
};

// The kinds by the names the line setting gives them ("auto", "socket", ...), in the order the
// sysop's messages list them. A new kind of line is a row here and a file of its own.
struct LineKindName {
  const char* name;
  LineKind kind;
};
inline constexpr LineKindName kLineKinds[] = {
    {"auto", LineKind::Auto}, {"socket", LineKind::Socket}, {"stdio", LineKind::Stdio},
    {"tty", LineKind::Tty},   {"tcp", LineKind::Tcp},
};

enum class Charset { Cp437, Utf8 };

struct LineChoice {
  LineKind kind = LineKind::Auto;
  bool telnet = false;
  Charset charset = Charset::Cp437;
  EraseKeys erase = EraseKeys::Both;
  std::map<int, std::string> tty_devices;  // port number -> device; port 1 is /dev/ttyS0 otherwise
  std::string tcp_host = "127.0.0.1";
  int tcp_port = 0;
};

// The choice in force; the door's settings set it.
LineChoice& line_choice();

// What one setting of vocast.ini or the command line came to for the line: not one of the line's
// (`taken` false, no problem: the door reads it), taken into the choice, or refused with what is
// wrong with it.
struct LineSettingRead {
  bool taken = false;
  std::optional<std::string> problem;
};
// Reads the setting `key` (in lower case; `written_key` as the sysop wrote it, for messages) =
// `value` into `choice` when it is one of the line's own: line, telnet, charset, erase, tcp_host,
// tcp_port (or tcp, which chooses a TCP line too) and ttyN. A new kind of line reads its
// settings here.
LineSettingRead read_line_setting(LineChoice& choice, std::string_view key,
                                  std::string_view written_key, std::string_view value);

// Whether standard input and output are the caller's line: then they are neither the sysop's
// terminal nor a place for the door's own messages.
inline bool caller_on_stdio() {
  return line_choice().kind == LineKind::Stdio;
}

// Standard input and output and a TCP line are chosen by the settings alone, whatever the port
// (a TCP line without a port does not open: it is no local log-on).
bool line_chosen_by_settings();

// The line the choice gives for `com_port`, in the sysop's words, as the node log and the check
// name it: "an inherited socket, descriptor 5", "the serial device /dev/ttyS0 (port 1)",
// "standard input and output (line = stdio)", "a TCP connection to 127.0.0.1 port 5000".
std::string line_description(int com_port);
// The serial device for port `com_port`: its ttyN setting, else /dev/ttyS0 for port 1 and so on.
std::string tty_device(int com_port);
// Whether `fd` is a socket this process inherited that may be the caller's line.
bool inherited_socket(int fd);

// Opens the line the choice names for `com_port`; nullptr when it cannot be opened, and then
// line_open_problem() says which line and why ("the serial device /dev/ttyS0 (port 1): No such
// file or directory").
std::unique_ptr<HostLine> open_line(int com_port, const TtyFormat& format);
const std::string& line_open_problem();

}  // namespace line
