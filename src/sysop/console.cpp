#include "sysop/console.h"

#include <algorithm>

#include "host/event_loop.h"

namespace sysop {

Console::Console() {
  reset();
}

void Console::write_text(std::string_view text) {
  for (char c : text) write_char(static_cast<std::uint8_t>(c));
}

void Console::new_line() {
  col_ = 1;
  if (row_ > kTextRows) return;  // row 25 keeps its row
  if (row_ < kTextRows) {
    ++row_;
    return;
  }
  // Scroll rows 1..24 up by one; the new row 24 is blank in the current colours.
  std::copy(cells_.begin() + kCols, cells_.begin() + kTextRows * kCols, cells_.begin());
  std::fill(cells_.begin() + (kTextRows - 1) * kCols, cells_.begin() + kTextRows * kCols,
            Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
}

void Console::set_cursor(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
}

void Console::set_fg(int fg) {
  fg_ = fg & 15;
}
void Console::set_bg(int bg) {
  bg_ = bg & 7;
}

void Console::clear_text_area() {
  // One row is filled cell by cell and copied to the others in bulk.
  std::fill(cells_.begin(), cells_.begin() + kCols,
            Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
  for (int row = 1; row < kTextRows; ++row)
    std::copy(cells_.begin(), cells_.begin() + kCols, cells_.begin() + row * kCols);
  row_ = 1;
  col_ = 1;
}

std::string Console::row_text(int row) const {
  std::string out(kCols, ' ');
  for (int c = 1; c <= kCols; ++c) out[c - 1] = static_cast<char>(cell(row, c).ch);
  return out;
}

void Console::attach(ConsoleView* view) {
  if (view && std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void Console::detach(ConsoleView* view) {
  std::erase(views_, view);
}

void Console::present() {
  for (ConsoleView* view : views_) view->present(*this);
}

void Console::reset() {
  cells_.fill(Cell{});
  row_ = 1;
  col_ = 1;
  fg_ = 7;
  bg_ = 0;
}

Console& console() {
  static Console& the_console = []() -> Console& {
    static Console made;
    // Every wait of the door shows its views what was drawn since the last one.
    host::event_loop().set_presenter([] { console().present(); });
    return made;
  }();
  return the_console;
}

}  // namespace sysop
