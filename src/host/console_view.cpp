#include "host/console_view.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

namespace {

// The Unicode code point of each CP437 byte: the PC's glyphs, the control range included.
constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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

std::string cp437_to_utf8(std::uint8_t c) {
  std::string out;
  append_utf8(out, kCp437[c]);
  return out;
}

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
        append_utf8(out, kCp437[cell.ch]);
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

}  // namespace host
