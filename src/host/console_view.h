// Draws the console on a real terminal: CP437 shown as Unicode, PC colours as terminal colours.
#pragma once

#include <array>
#include <string>

#include "host/console.h"

namespace host {

// The Unicode character (UTF-8) that shows a CP437 byte.
std::string cp437_to_utf8(std::uint8_t c);

class TerminalView : public ConsoleView {
 public:
  // Draws on the terminal open as `fd` (the sysop's tty). Nothing is drawn until present().
  explicit TerminalView(int fd);
  ~TerminalView() override;
  void present(const Console& console) override;

 private:
  int fd_;
  bool drawn_ = false;
  std::array<Cell, Console::kCols * Console::kRows> shown_{};
  int shown_row_ = 0;
  int shown_col_ = 0;
};

}  // namespace host
