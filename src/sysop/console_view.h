// Draws the console on a real terminal: CP437 shown as Unicode, PC colours as terminal colours.
//
// The view writes plain ANSI to the tty, in the terminal's normal screen (no alternate screen),
// so that what the door showed stays readable in the sysop's terminal after the program ends.
// The 80x25 console takes the terminal's top left corner; each present() sends only the cells
// that changed since the last one, and auto-wrap is off while drawing so that column 80 of the
// last row never scrolls the terminal.
//
// On a terminal of 24 rows (the default of most terminals) the text area's 24 rows, everything
// the caller sees, are drawn whole, and the status bar takes the last row whenever the text area
// leaves that row empty (no text there and the cursor elsewhere): the castle's screens leave it so
// but for a few, such as the stats screen's pause line, which hide the bar while they stand.
#pragma once

#include <array>
#include <string>

#include "host/cp437.h"
#include "sysop/console.h"

namespace sysop {

class TerminalView : public ConsoleView {
 public:
  // What a write does when the terminal cannot take everything at once. Wait: it waits for the
  // terminal (a few seconds at most). GiveUp, for a socket to a watcher: it never waits; the view
  // is broken for good and draws nothing more.
  enum class WhenFull { Wait, GiveUp };

  // The fewest rows a terminal may have to be drawn on.
  static constexpr int kLeastRows = Console::kRows - 1;

  // Draws on the terminal open as `fd` (the sysop's tty) of `rows` rows (kLeastRows or more).
  // Nothing is drawn until present().
  explicit TerminalView(int fd, WhenFull when_full = WhenFull::Wait, int rows = Console::kRows);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;
  void present(const Console& console) override;
  // The terminal failed, or (GiveUp) could not take an update at once: nothing more is drawn.
  bool broken() const { return broken_; }

 private:
  // Writes every byte, waiting for the terminal when it is full; false when it cannot take them.
  bool send(const std::string& bytes);

  // The console row shown on terminal row `row`.
  int source_row(const Console& console, int row) const;

  int fd_;
  WhenFull when_full_;
  int rows_;             // the terminal rows drawn on: Console::kRows, or one fewer
  bool drawn_ = false;   // the terminal shows shown_ (false: the next present draws everything)
  bool broken_ = false;  // the terminal failed for good: nothing more is written
  std::array<Cell, Console::kCols * Console::kRows> shown_{};
  int shown_row_ = 0;
  int shown_col_ = 0;
};

}  // namespace sysop
