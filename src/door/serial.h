// The serial operations: everything the door says to the caller and hears from them passes here.
// With com_port 0 nothing is opened and every operation is inactive.
#pragma once

#include <memory>
#include <string_view>

#include "door/line.h"

namespace door {

// The line answer that means "the line opened".
inline constexpr int kLineOpened = 6484;

// Opens the caller's line. With use_fossil 1 the result goes into `irq`: kLineOpened when the line
// opened, 0 when it could not be opened.
void serial_open(int com_port, int& irq, int data_bits, int parity, int stop_bits, long baud,
                 int flow_control, int use_fossil);
void serial_set_carrier_watch(int mode);
bool serial_carrier_lost();
bool serial_chars_waiting();
int serial_read_char();
void serial_send(std::string_view text);
void serial_purge_input();
void serial_close();

// The open line (nullptr when inactive), and a way for tests to put one in place.
HostLine* serial_line();
void serial_attach(std::unique_ptr<HostLine> line);
void serial_reset();

}  // namespace door
