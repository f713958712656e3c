// The node's console: an 80x25 cell model (CP437 byte and PC colour per cell, the cursor and the
// current colours). Views (a terminal, a watcher) are attached and shown what changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sysop {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;  // 0..15
  std::uint8_t bg = 0;  // 0..7
  bool operator==(const Cell&) const = default;
};

class Console;

class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // Brings the view up to date with the console (views keep their own copy and draw the
  // difference).
  virtual void present(const Console& console) = 0;
};

class Console {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;
  static constexpr int kTextRows = 24;  // rows 1..24 scroll; row 25 is the status bar's

  Console();

  // Writes one character at the cursor in the current colours and advances. A carriage return
  // moves to column 1 of the next row. Past the end of row 24 rows 1..24 scroll; on row 25 the
  // cursor stops at column 80 and nothing scrolls. Every other byte is drawn as its CP437 glyph.
  void write_char(std::uint8_t c) {
    if (c == '\r') {
      new_line();
      return;
    }
    Cell& at = cells_[(row_ - 1) * kCols + (col_ - 1)];
    at.ch = c;
    at.fg = static_cast<std::uint8_t>(fg_);
    at.bg = static_cast<std::uint8_t>(bg_);
    if (col_ < kCols) {
      ++col_;
    } else if (row_ <= kTextRows) {
      new_line();
    }
    // On row 25 the cursor stays on column 80: the status bar never scrolls.
  }
  // Writes text with write_char.
  void write_text(std::string_view text);

  int row() const { return row_; }  // 1..25
  int col() const { return col_; }  // 1..80
  // Moves the cursor; values outside the screen are held to its edges.
  void set_cursor(int row, int col);

  int fg() const { return fg_; }
  int bg() const { return bg_; }
  void set_fg(int fg);
  void set_bg(int bg);
  void set_colours(int fg, int bg) {
    set_fg(fg);
    set_bg(bg);
  }

  // Blanks rows 1..24 in the current colours and puts the cursor at row 1, column 1.
  void clear_text_area();

  const Cell& cell(int row, int col) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  // The 80 CP437 bytes of a row.
  std::string row_text(int row) const;

  void attach(ConsoleView* view);
  void detach(ConsoleView* view);
  // Shows the current state to every attached view.
  void present();

  // Everything back to a blank screen in 7 on 0 with the cursor at the top left.
  void reset();

 private:
  void new_line();
  std::array<Cell, kCols * kRows> cells_;
  int row_ = 1;
  int col_ = 1;
  int fg_ = 7;
  int bg_ = 0;
  std::vector<ConsoleView*> views_;
};

// The node's console.
Console& console();

}  // namespace sysop
