#include "sysop/console_view.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sysop {

namespace {

// PC colour number to the terminal's SGR colour: 30..37 / 40..47 in PC order, bright
// foregrounds (8..15) as 90..97 so that no bold font is involved.
constexpr int kSgrBase[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_sgr(std::string& out, const Cell& cell) {
  const int fg = cell.fg & 15;
  out += "\x1b[0;";
  out += std::to_string((fg >= 8 ? 90 : 30) + kSgrBase[fg & 7]);
  out += ';';
  out += std::to_string(40 + kSgrBase[cell.bg & 7]);
  out += 'm';
}

void append_goto(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(col);
  out += 'H';
}

bool blank(const Cell& cell) {
  return (cell.ch == ' ' || cell.ch == 0 || cell.ch == 255) && (cell.bg & 7) == 0;
}

// Unchanged cells between two changes are sent again when that is shorter than moving the cursor.
constexpr int kMaxGap = 6;

// How long present() waits in all for a terminal that takes nothing before it gives up on it.
constexpr int kStallLimitMs = 5000;

}  // namespace

TerminalView::TerminalView(int fd, WhenFull when_full, int rows)
    : fd_(fd), when_full_(when_full), rows_(std::clamp(rows, kLeastRows, Console::kRows)) {}

int TerminalView::source_row(const Console& console, int row) const {
  if (rows_ == Console::kRows || row < rows_) return row;
  // The last row of a short terminal: the text area's last row while it is in use, else the bar.
  const int text_row = Console::kRows - 1;
  if (console.row() == text_row) return text_row;
  for (int col = 1; col <= Console::kCols; ++col)
    if (!blank(console.cell(text_row, col))) return text_row;
  return Console::kRows;
}

TerminalView::~TerminalView() {
  if (!drawn_ || broken_) return;
  // Leave the terminal as a shell expects it: plain attributes, auto-wrap on, and the cursor at
  // the start of the line below everything drawn (or on the console cursor's line when that is
  // further down and still empty), so the door's last screen stays readable above the prompt.
  int last_text = 0;
  for (int row = rows_; row >= 1 && last_text == 0; --row) {
    for (int col = 1; col <= Console::kCols; ++col) {
      if (!blank(shown_[(row - 1) * Console::kCols + (col - 1)])) {
        last_text = row;
        break;
      }
    }
  }
  const int prompt_row = std::max(last_text + 1, shown_row_ + (shown_col_ > 1 ? 1 : 0));
  std::string out = "\x1b[0m\x1b[?7h";
  if (prompt_row <= rows_) {
    append_goto(out, prompt_row, 1);
  } else {
    append_goto(out, rows_, 1);
    out += "\r\n";  // below the bottom row: the terminal scrolls once
  }
  send(out);
}

void TerminalView::present(const Console& console) {
  if (broken_) return;
  std::string out;
  const bool full = !drawn_;
  if (full) out += "\x1b[0m\x1b[H\x1b[2J";
  out += "\x1b[?7l";  // no auto-wrap while drawing
  const std::size_t prefix = out.size();

  bool have_sgr = false;
  Cell sgr{};
  for (int row = 1; row <= rows_; ++row) {
    const int from = source_row(console, row);
    int col = 1;
    while (col <= Console::kCols) {
      const std::size_t at = (row - 1) * Console::kCols + (col - 1);
      if (!full && console.cell(from, col) == shown_[at]) {
        ++col;
        continue;
      }
      // A run of changes, with short stretches of unchanged cells inside it.
      int end = col;  // last changed column of the run
      for (int next = col + 1; next <= Console::kCols && next - end <= kMaxGap; ++next) {
        if (full || console.cell(from, next) != shown_[(row - 1) * Console::kCols + (next - 1)])
          end = next;
      }
      append_goto(out, row, col);
      for (int c = col; c <= end; ++c) {
        const Cell& cell = console.cell(from, c);
        if (!have_sgr || cell.fg != sgr.fg || cell.bg != sgr.bg) {
          append_sgr(out, cell);
          sgr = cell;
          have_sgr = true;
        }
        host::append_utf8(out, host::cp437_unicode(cell.ch));
        shown_[(row - 1) * Console::kCols + (c - 1)] = cell;
      }
      col = end + 1;
    }
  }
  const bool cells_changed = out.size() > prefix;
  const int cursor_row = std::min(console.row(), rows_);
  const bool cursor_moved = cursor_row != shown_row_ || console.col() != shown_col_;
  if (!cells_changed && !cursor_moved) return;
  out += "\x1b[?7h";
  append_goto(out, cursor_row, console.col());
  shown_row_ = cursor_row;
  shown_col_ = console.col();
  drawn_ = true;
  if (!send(out)) drawn_ = false;  // what the terminal shows is unknown: draw it all next time
}

bool TerminalView::send(const std::string& bytes) {
  std::size_t done = 0;
  int stalled_ms = 0;
  while (done < bytes.size()) {
    // A watcher's socket: never blocks, and a watcher gone away raises no SIGPIPE.
    const ssize_t n =
        when_full_ == WhenFull::GiveUp
            ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
            : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stalled_ms = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && when_full_ == WhenFull::GiveUp) {
      broken_ = true;  // a watcher that has fallen behind
      return false;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full terminal: block until it takes more, but not for ever.
      if (stalled_ms >= kStallLimitMs) return false;
      pollfd p{fd_, POLLOUT, 0};
      const int waited = ::poll(&p, 1, 250);
      if (waited == 0) stalled_ms += 250;
      if (waited < 0 && errno != EINTR) {
        broken_ = true;
        return false;
      }
      if (waited > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        broken_ = true;
        return false;
      }
      continue;
    }
    broken_ = true;  // the terminal is gone (EIO, EPIPE, EBADF...)
    return false;
  }
  return true;
}

}  // namespace sysop
