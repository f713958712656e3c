// The door's own per-node settings for a Linux board (the caller's line, telnet, character set,
// drive letters, the watch socket, the maintenance program). Read from "vocast.ini" in the current
// folder when it exists, and from options after the node argument on the command line.
#pragma once

#include <map>
#include <string>

namespace door {

enum class LineKind {
  Auto,    // the port from the drop file names an inherited socket, or a serial device
  Socket,  // the port number is an inherited socket descriptor
  Stdio,   // standard input and output are the caller's line (never guessed)
  Tty,     // a serial device through termios
  Tcp,     // a TCP connection to a port on this machine
};

enum class Charset { Cp437, Utf8 };

struct HostSettings {
  LineKind line = LineKind::Auto;
  bool telnet = false;
  Charset charset = Charset::Cp437;
  std::map<int, std::string> tty_devices;  // port number -> device; port 1 is /dev/ttyS0 otherwise
  std::string tcp_host = "127.0.0.1";
  int tcp_port = 0;
  std::map<char, std::string> drives;  // upper-case drive letter -> folder
  std::string watch_socket;            // empty: the default per node
  std::string event_program;           // empty: DataDir + "EVENT.EXE"
};

HostSettings& host_settings();

// Reads the settings for `node` from vocast.ini (when present) and the options in `tail` after
// the node argument. Applies the drive mapping to the DOS path layer.
void read_host_settings(int node, const std::string& tail);

}  // namespace door
