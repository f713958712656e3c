#include "term/local_display.h"

#include <algorithm>
#include <array>
#include <string>

#include "host/escape_scanner.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "term/visit_calls.h"

namespace term {

namespace {

// The decimal number written by the digits at the start of `s`; 0 when it does not start with one.
int leading_value(std::string_view s) {
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The index of the first `c` in `s` from `from` on, npos when there is none. Sequences are a few
// characters long: a plain loop beats a library search on them.
std::size_t find_char(std::string_view s, char c, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

// The value of the (at most) two characters of `seq` from index `at`.
int two_char_value(std::string_view seq, std::size_t at) {
  if (at >= seq.size()) return 0;
  return leading_value(seq.substr(at, 2));
}

// Positions of a sequence are counted from 1 and the buffer starts with ESC, so position 3 (the
// first character after ESC and "[") is index 2.
constexpr std::size_t kFirstParameter = 2;

// Cursor moves stay on the text area: row 25 is the status bar's and only direct console output
// reaches it.
void move_cursor(sysop::Console& con, int row, int col) {
  con.set_cursor(std::clamp(row, 1, sysop::Console::kTextRows),
                 std::clamp(col, 1, sysop::Console::kCols));
}

void colour_sequence(sysop::Console& con, std::string_view seq) {
  AnsiState& state = ansi_state();

  std::array<int, 3> params{};
  int count = 1;
  params[0] = two_char_value(seq, kFirstParameter);
  std::size_t semicolon = find_char(seq, ';');
  if (semicolon != std::string_view::npos) {
    params[count++] = two_char_value(seq, semicolon + 1);
    semicolon = find_char(seq, ';', semicolon + 1);
    if (semicolon != std::string_view::npos) params[count++] = two_char_value(seq, semicolon + 1);
  }

  int intensity = -1, fg_code = -1, bg_code = -1;
  for (int i = 0; i < count; ++i) {
    const int p = params[i];
    if (p == 0 || p == 1) {
      intensity = p;
    } else if (p >= 30 && p <= 39) {
      fg_code = p;
    } else if (p >= 40) {
      bg_code = p;
    }
  }
  if (fg_code < 0 && bg_code < 0 && intensity >= 0) {
    fg_code = state.AnsiLastFgCode;
    bg_code = state.AnsiLastBgCode;
  }
  if (intensity < 0) intensity = state.AnsiLastIntensity;

  if (intensity == 0 && fg_code == 0 && bg_code == 0) {
    con.set_colours(7, 0);
    state.AnsiLastIntensity = state.AnsiLastFgCode = state.AnsiLastBgCode = 0;
    return;
  }

  static constexpr std::array<int, 8> kNormal = {0, 4, 2, 6, 1, 5, 3, 7};
  static constexpr std::array<int, 8> kBright = {8, 12, 10, 14, 9, 13, 11, 15};
  int f = 0;
  if (fg_code >= 30 && fg_code <= 37) {
    if (intensity == 0) f = kNormal[fg_code - 30];
    if (intensity == 1) f = kBright[fg_code - 30];
  }
  int b = 0;
  if (bg_code >= 40 && bg_code <= 47) b = kNormal[bg_code - 40];

  if (fg_code >= 0 && bg_code >= 0) {
    con.set_colours(f, b);
    state.ConsoleFg = f;
    state.ConsoleBg = b;
  } else if (fg_code >= 0) {
    con.set_fg(f);
    state.ConsoleFg = f;
  } else if (bg_code >= 0) {
    con.set_bg(b);
    state.ConsoleBg = b;
  }
  state.AnsiLastIntensity = intensity;
  state.AnsiLastFgCode = fg_code;
  state.AnsiLastBgCode = bg_code;
}

void cursor_position(sysop::Console& con, std::string_view seq) {
  const int row = two_char_value(seq, kFirstParameter);
  int col = 0;  // the value of the buffer's first two characters (ESC and "[")
  if (seq.size() > 3) {
    const std::size_t semicolon = find_char(seq, ';', 3);
    if (semicolon != std::string_view::npos) col = two_char_value(seq, semicolon + 1);
  }
  move_cursor(con, row, col);
}

// The one-digit count of a cursor move: the character right after the first "[".
int move_count(std::string_view seq) {
  const std::size_t bracket = find_char(seq, '[');
  const std::size_t at = bracket == std::string_view::npos ? 0 : bracket + 1;
  if (at >= seq.size()) return 0;
  return leading_value(seq.substr(at, 1));
}

void interpret(sysop::Console& con, std::string_view seq, char final) {
  switch (final) {
    case 'J':
      con.clear_text_area();
      return;
    case 'm':
      colour_sequence(con, seq);
      return;
    case 'H':
    case 'h':
    case 'F':
    case 'f':
      cursor_position(con, seq);
      return;
    case 'A':
      move_cursor(con, con.row() - move_count(seq), con.col());
      return;
    case 'B':
      move_cursor(con, con.row() + move_count(seq), con.col());
      return;
    case 'C':
      move_cursor(con, con.row(), con.col() + move_count(seq));
      return;
    case 'D':
      if (con.col() >= 3) move_cursor(con, con.row(), con.col() - move_count(seq));
      return;
    default:
      return;  // consumed and dropped
  }
}

// The console's own interpreter reads as the game's screens were drawn for it: ESC starts a
// sequence and any letter ends it, whatever stands between ("[" included, and a new ESC starts
// afresh); a backspace or a line feed inside one acts and is no part of it. Stricter rules would
// show other screens than the ones the game was drawn for.
constexpr host::EscapeOptions kConsoleSequences{
    .introducers = false,
    .final = host::EscapeOptions::Final::Letter,
    .stray = host::EscapeOptions::Stray::Collect,
    .esc_restarts = true,
    .line_controls_act = true,
};
constexpr host::EscapeTable kConsoleTable = host::escape_table(kConsoleSequences);

// The interpreter itself; `watch_carrier` tests a remote caller's carrier before each character.
void render(std::string_view text, bool watch_carrier) {
  sysop::Console& con = sysop::console();
  host::EscapeScanner scanner(kConsoleTable);
  // The sequence being read starts at `start` and is read in place, as the text holds it, until a
  // line feed or a backspace acts inside it: those are no part of it, and from there on what it
  // keeps is gathered in `gathered`.
  bool gathering = false;
  std::size_t start = 0;
  std::string gathered;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (watch_carrier && line::serial_carrier_lost()) visit_calls().hang_up(Gone::CarrierLost);
    // The actions tested in the order they come most often, each with a branch of its own.
    const host::EscapeAction action = scanner.feed(c);
    if (action == host::EscapeAction::Collect) {
      if (gathering) gathered += c;
    } else if (action == host::EscapeAction::Text || action == host::EscapeAction::Execute) {
      if (action == host::EscapeAction::Execute && !gathering) {
        gathered.assign(text.substr(start, i - start));
        gathering = true;
      }
      // A line feed does nothing here (the text's carriage return moves the cursor down).
      if (c == '\b') {
        if (con.col() > 1) con.set_cursor(con.row(), con.col() - 1);
      } else if (c != '\n') {
        con.write_char(static_cast<std::uint8_t>(c));
      }
    } else if (action == host::EscapeAction::Start) {
      gathering = false;
      start = i;
    } else if (action == host::EscapeAction::Final) {
      interpret(con, gathering ? std::string_view(gathered) : text.substr(start, i - start), c);
    }
    // No Cancel with these options: every byte after ESC is part of the sequence.
  }
}

}  // namespace

AnsiState& ansi_state() {
  static AnsiState state;
  return state;
}

void local_display(std::string_view text) {
  render(text, line::remote());
}

void local_display_only(std::string_view text) {
  render(text, false);
}

}  // namespace term
