// The serial operations: everything the door says to the caller and hears from them passes here.
// With com_port 0 nothing is opened and every operation is inactive. The operations report (a
// character, the carrier lost) and return; what follows from that is for their caller to decide.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "line/host_line.h"

namespace line {

// The caller's line as the drop file gives it.
struct LineSettings {
  int com_port = 0;   // 0: local mode, nothing opened, nothing sent, no carrier
  int irq = 0;        // after serial_open with use_fossil 1: 6484 when the line opened
  int data_bits = 8;  // 7 or 8
  int parity = 0;     // 0 none, 1 odd, 2 even
  int stop_bits = 1;
  long baud = 0;         // 0: leave the line's speed alone
  int flow_control = 0;  // 0 none, 1 XON/XOFF, 2 CTS/RTS, 3 both
  int close_at_exit = 0;
  int use_fossil = 0;
};

LineSettings& line_settings();

// The caller is remote exactly when com_port is greater than 0.
inline bool remote() {
  return line_settings().com_port > 0;
}

// The serial layer's answer after an open that succeeded: the number a DOS serial driver
// gave back in the IRQ field, kept because the start-up tests it to tell an opened line.
inline constexpr int kLineOpened = 6484;

// Opens the caller's line. With use_fossil 1 the result goes into `irq`: kLineOpened when the line
// opened, 0 when it could not be opened.
void serial_open(int com_port, int& irq, int data_bits, int parity, int stop_bits, long baud,
                 int flow_control, int use_fossil);
void serial_set_carrier_watch(int mode);
bool serial_carrier_lost();
bool serial_chars_waiting();
int serial_read_char();
// The bytes in order; a line may gather them until the next wait (or serial_flush).
void serial_send(std::string_view text);
// Writes what the line gathered. Every wait of the event loop does so first.
void serial_flush();
void serial_purge_input();
// Writes what the line gathered and waits, in the event loop and at most drain_limit, until it
// has reached the caller's end (a board's relay that stops when the door ends drops what it has
// not read yet). A lost line is not waited for.
void serial_drain();
// Tests whose caller reads nothing set it to 0 (the wait would move their test clock).
inline std::chrono::milliseconds drain_limit{3000};
// The moment a pty's other end is given to read the last bytes.
inline constexpr std::chrono::milliseconds kPtySettle{200};
// Drains the line (serial_drain), then releases it.
void serial_close();

// The open line (nullptr when inactive), and a way for tests to put one in place.
HostLine* serial_line();
void serial_attach(std::unique_ptr<HostLine> line);
void serial_reset();

}  // namespace line
