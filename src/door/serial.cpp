// The serial operations over a host line. Which line is the caller's comes from the port number
// of the drop file and the door's settings: an inherited socket, standard input and output, a
// serial device or a TCP connection.
#include "door/serial.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "door/settings.h"
#include "door/visit.h"
#include "host/event_loop.h"
#include "host/signals.h"

namespace door {

namespace {

struct SerialState {
  std::unique_ptr<HostLine> line;
  int loop_id = 0;
  bool dead = false;  // a remote line was asked for and could not be opened
  int carrier_watch = 0;
};
SerialState serial;

void unwatch_line() {
  if (serial.loop_id != 0) host::event_loop().remove_input(serial.loop_id);
  serial.loop_id = 0;
}

// Waits wake when the caller sends; whatever came is taken in at once, so that bytes the door
// does not read yet (or the end of a closed line) do not keep the waits awake.
void watch_line() {
  unwatch_line();
  if (!serial.line || serial.line->fd() < 0) return;
  serial.loop_id = host::event_loop().add_input(serial.line->fd(), [](short) {
    if (!serial.line) return;
    serial.line->receive();
    if (serial.line->carrier_lost()) unwatch_line();
  });
}

// An inherited descriptor survives exec, so it cannot be close-on-exec; the door's own sockets
// are.
bool inherited_socket(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0 && is_caller_socket(fd);
}

std::string tty_device(int port) {
  const HostSettings& settings = host_settings();
  if (auto it = settings.tty_devices.find(port); it != settings.tty_devices.end())
    return it->second;
  return "/dev/ttyS" + std::to_string(port - 1);
}

std::unique_ptr<HostLine> open_line(int com_port, const TtyFormat& format) {
  const HostSettings& settings = host_settings();
  const LineOptions options{settings.telnet, settings.charset == Charset::Utf8};
  switch (settings.line) {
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
      return make_tcp_line(settings.tcp_host, settings.tcp_port, options);
  }
  return nullptr;
}

}  // namespace

void serial_open(int com_port, int& irq, int data_bits, int parity, int stop_bits, long baud,
                 int flow_control, int use_fossil) {
  serial_reset();
  // Standard input and output and a TCP port are chosen by the settings alone: a board that
  // connects the caller there may well write port 0 (or a handle of -1) in its drop file, and the
  // run is remote all the same.
  const LineKind kind = host_settings().line;
  const bool chosen_line =
      kind == LineKind::Stdio || (kind == LineKind::Tcp && host_settings().tcp_port > 0);
  if (com_port <= 0 && !chosen_line) return;

  // The FOSSIL interface knows only its own speeds; any other initialises nothing.
  static constexpr long kFossilSpeeds[] = {0, 300, 1200, 2400, 4800, 9600, 19200, 38400};
  const bool known_speed = std::find(std::begin(kFossilSpeeds), std::end(kFossilSpeeds), baud) !=
                           std::end(kFossilSpeeds);
  if (use_fossil != 1 || known_speed)
    serial.line = open_line(com_port, TtyFormat{baud, data_bits, parity, stop_bits, flow_control});
  serial.dead = !serial.line;
  if (com_port <= 0) visit().line.com_port = 1;
  if (use_fossil == 1) irq = serial.line ? kLineOpened : 0;
  watch_line();
}

void serial_set_carrier_watch(int mode) {
  serial.carrier_watch = mode;
}

bool serial_carrier_lost() {
  // The board's SIGHUP or SIGTERM means the caller is gone, whatever the line.
  if (host::hangup_signalled()) return true;
  if (serial.dead) return true;
  return serial.line && serial.line->carrier_lost();
}

bool serial_chars_waiting() {
  return serial.line && serial.line->chars_waiting();
}

int serial_read_char() {
  return serial.line ? serial.line->read_char() : 0;
}

void serial_send(std::string_view text) {
  if (!serial.line) return;
  // Every line drops what is sent after a loss at once (the carrier watch asks no more than
  // that), so a send never waits on a caller who is gone.
  serial.line->send(text);
}

void serial_purge_input() {
  if (serial.line) serial.line->purge_input();
}

void serial_close() {
  unwatch_line();
  if (serial.line) serial.line->close();
  serial.line.reset();
  serial.dead = false;
}

HostLine* serial_line() {
  return serial.line.get();
}

void serial_attach(std::unique_ptr<HostLine> line) {
  serial_reset();
  serial.line = std::move(line);
  watch_line();
}

void serial_reset() {
  unwatch_line();
  serial = SerialState{};
}

}  // namespace door
