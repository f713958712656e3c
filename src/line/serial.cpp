// The serial operations over a host line. Which line is the caller's comes from the port number
// of the drop file and the door's settings: an inherited socket, standard input and output, a
// serial device or a TCP connection.
#include "line/serial.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "host/clock.h"
#include "host/event_loop.h"
#include "host/signals.h"
#include "line/line_choice.h"

namespace line {

namespace {

struct SerialState {
  std::unique_ptr<HostLine> line;
  int loop_id = 0;
  int before_wait_id = 0;
  bool dead = false;  // a remote line was asked for and could not be opened
  int carrier_watch = 0;
  // A wait has just watched the line: what the caller sent meanwhile was taken in by it.
  bool waited = false;
};
SerialState serial;

void unwatch_line() {
  if (serial.loop_id != 0) host::event_loop().remove_input(serial.loop_id);
  serial.loop_id = 0;
}

void unhook_line() {
  unwatch_line();
  if (serial.before_wait_id != 0) host::event_loop().remove_before_wait(serial.before_wait_id);
  serial.before_wait_id = 0;
}

// Every wait first writes what the door sent since the last one (a screen goes out in one piece
// instead of one send per line) and tests the carrier once. Waits wake when the caller sends;
// whatever came is taken in at once, so that bytes the door does not read yet (or the end of a
// closed line) do not keep the waits awake.
void before_wait() {
  if (!serial.line) return;
  serial.line->flush();
  serial.line->test_carrier();
  serial.waited = true;
}

void watch_line() {
  unhook_line();
  if (!serial.line) return;
  serial.before_wait_id = host::event_loop().add_before_wait(before_wait);
  if (serial.line->fd() < 0) return;
  serial.loop_id = host::event_loop().add_input(serial.line->fd(), [](short) {
    if (!serial.line) return;
    serial.line->receive();
    if (serial.line->carrier_lost()) unwatch_line();
  });
}

}  // namespace

LineSettings& line_settings() {
  static LineSettings settings;
  return settings;
}

void serial_open(int com_port, int& irq, int data_bits, int parity, int stop_bits, long baud,
                 int flow_control, int use_fossil) {
  serial_reset();
  // Standard input and output and a TCP port are chosen by the settings alone: a board that
  // connects the caller there may well write port 0 (or a handle of -1) in its drop file, and the
  // run is remote all the same.
  const bool chosen_line = line_chosen_by_settings();
  if (com_port <= 0 && !chosen_line) return;

  // The FOSSIL interface knows only its own speeds; any other initialises nothing.
  static constexpr long kFossilSpeeds[] = {0, 300, 1200, 2400, 4800, 9600, 19200, 38400};
  const bool known_speed = std::find(std::begin(kFossilSpeeds), std::end(kFossilSpeeds), baud) !=
                           std::end(kFossilSpeeds);
  if (use_fossil != 1 || known_speed)
    serial.line = open_line(com_port, TtyFormat{baud, data_bits, parity, stop_bits, flow_control});
  serial.dead = !serial.line;
  if (com_port <= 0) line_settings().com_port = 1;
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
  if (!serial.line) return false;
  // Right after a wait the descriptor need not be read again: the wait has just looked, and an
  // idle door's loop then makes no system call of its own. Any later test reads it.
  if (serial.waited) {
    serial.waited = false;
    return serial.line->chars_taken_in();
  }
  return serial.line->chars_waiting();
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

void serial_flush() {
  if (serial.line) serial.line->flush();
}

void serial_purge_input() {
  if (serial.line) serial.line->purge_input();
}

void serial_drain() {
  if (!serial.line) return;
  serial.line->flush();
  if (serial_carrier_lost() || drain_limit <= host::Millis(0)) return;
  // The system gives no word when the other end has taken the bytes: the queue is looked at
  // again after a wait of the loop, the first one a millisecond (a caller on this machine, or a
  // board's relay, has taken them by then), each next one twice as long, up to a few
  // milliseconds.
  constexpr host::Millis kLongestLook{5};
  host::Millis look{1};
  const host::Millis deadline = host::clock().monotonic() + drain_limit;
  while (serial.line->output_pending() && !serial_carrier_lost()) {
    const host::Millis now = host::clock().monotonic();
    if (now >= deadline) return;
    host::event_loop().wait_until(std::min(deadline, now + look));
    look = std::min(kLongestLook, look * 2);
  }
  if (!serial.line->is_pty() || serial_carrier_lost()) return;
  const host::Millis settled = std::min(deadline, host::clock().monotonic() + kPtySettle);
  while (host::clock().monotonic() < settled && !serial_carrier_lost())
    host::event_loop().wait_until(settled);
}

void serial_close() {
  serial_drain();
  unhook_line();
  if (serial.line) {
    serial.line->flush();
    serial.line->close();
  }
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
  unhook_line();
  serial = SerialState{};
}

}  // namespace line
