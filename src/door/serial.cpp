#include "door/serial.h"

namespace door {

namespace {
std::unique_ptr<HostLine> g_line;
}

void serial_open(int, int&, int, int, int, long, int, int) {}
void serial_set_carrier_watch(int) {}
bool serial_carrier_lost() {
  return g_line && g_line->carrier_lost();
}
bool serial_chars_waiting() {
  return g_line && g_line->chars_waiting();
}
int serial_read_char() {
  return g_line ? g_line->read_char() : 0;
}
void serial_send(std::string_view text) {
  if (g_line) g_line->send(text);
}
void serial_purge_input() {
  if (g_line) g_line->purge_input();
}
void serial_close() {
  if (g_line) g_line->close();
  g_line.reset();
}
HostLine* serial_line() {
  return g_line.get();
}
void serial_attach(std::unique_ptr<HostLine> line) {
  g_line = std::move(line);
}
void serial_reset() {
  g_line.reset();
}

}  // namespace door
