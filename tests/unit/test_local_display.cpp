#include "door_test.h"
#include "term/local_display.h"

namespace {

std::string esc(const std::string& rest) {
  return "\x1b" + rest;
}

class LocalDisplayTest : public DoorTest {
 protected:
  sysop::Console& con = sysop::console();
  term::AnsiState& state = term::ansi_state();
};

struct CursorCase {
  std::string name;
  int start_row, start_col;
  std::string text;
  int row, col;
};

TEST_F(LocalDisplayTest, CursorRules) {
  const std::vector<CursorCase> cases = {
      {"CR LF starts one new line", 3, 5, "\r\n", 4, 1},
      {"lone line feed does nothing", 3, 5, "\n\n", 3, 5},
      {"line feed inside a sequence is ignored", 1, 1, esc("[3\n;4H"), 3, 4},
      {"row;col", 1, 1, esc("[10;5H"), 10, 5},
      {"row;col swapped", 1, 1, esc("[5;10H"), 5, 10},
      {"top left", 9, 9, esc("[1;1H"), 1, 1},
      {"lower-case h", 1, 1, esc("[7;2h"), 7, 2},
      {"F", 1, 1, esc("[7;3F"), 7, 3},
      {"f", 1, 1, esc("[7;4f"), 7, 4},
      {"two digits only", 1, 1, esc("[123;456H"), 12, 45},
      {"semicolon only from position 4 on", 1, 1, esc("[;5H"), 1, 1},
      {"home asks for column 0, held to 1", 9, 9, esc("[H"), 1, 1},
      {"row only gives column 0, held to 1", 9, 9, esc("[5H"), 5, 1},
      {"?7h reads as row 0", 9, 9, esc("[?7h"), 1, 1},
      {"row 25 is held to the text area", 1, 1, esc("[25;1H"), 24, 1},
      {"column past 80 held", 1, 1, esc("[5;99H"), 5, 80},
      {"right 3", 2, 1, esc("[3C"), 2, 4},
      {"right counts one digit", 2, 1, esc("[12C"), 2, 2},
      {"right without a count", 2, 4, esc("[C"), 2, 4},
      {"lower-case c is no move", 2, 4, esc("[c"), 2, 4},
      {"right held at column 80", 2, 78, esc("[9C"), 2, 80},
      {"left from column 10", 4, 10, esc("[5D"), 4, 5},
      {"left from column 2 does nothing", 4, 2, esc("[5D"), 4, 2},
      {"left from column 3 held at 1", 4, 3, esc("[5D"), 4, 1},
      {"up", 5, 5, esc("[2A"), 3, 5},
      {"up past the top held", 3, 5, esc("[9A"), 1, 5},
      {"down", 5, 5, esc("[2B"), 7, 5},
      {"down stays off the status bar", 20, 5, esc("[9B"), 24, 5},
      {"lower-case a and b are no moves", 5, 5, esc("[2a") + esc("[2b"), 5, 5},
      {"save, restore, erase line, M consumed", 5, 5, esc("[s") + esc("[u") + esc("[K") + esc("[M"),
       5, 5},
      {"backspace", 5, 5, "\b\b", 5, 3},
      {"backspace stops at column 1", 5, 2, "\b\b\b", 5, 1},
      {"backspace inside a sequence moves and the sequence goes on", 5, 10, esc("[2\bC"), 5, 11},
      {"ESC restarts an unfinished sequence", 1, 1, esc("[5;") + esc("[2;3H"), 2, 3},
      {"ESC restarts a sequence a line feed was in", 1, 1, esc("[5\n;") + esc("[2;3H"), 2, 3},
      {"text advances", 1, 1, "abc", 1, 4},
  };
  for (const auto& c : cases) {
    con.reset();
    con.set_cursor(c.start_row, c.start_col);
    term::local_display(c.text);
    EXPECT_EQ(con.row(), c.row) << c.name;
    EXPECT_EQ(con.col(), c.col) << c.name;
  }
}

TEST_F(LocalDisplayTest, TextOfASequenceNeverReachesTheScreen) {
  con.set_cursor(5, 5);
  term::local_display(esc("[1\bC") + esc("[s") + esc("[2j") + "X");
  EXPECT_EQ(con.row_text(5), std::string(4, ' ') + "X" + std::string(75, ' '));
}

TEST_F(LocalDisplayTest, ClearIsUpperCaseJAndLeavesRow25) {
  for (const std::string seq : {"[2J", "[J", "[0J"}) {
    con.reset();
    con.set_cursor(25, 1);
    con.write_text("status");
    con.set_cursor(10, 10);
    con.write_text("text");
    con.set_colours(7, 1);
    term::local_display(esc(seq));
    EXPECT_EQ(con.row_text(10), std::string(80, ' ')) << seq;
    EXPECT_EQ(con.cell(10, 11).bg, 1) << seq;  // blanked in the current colours
    EXPECT_EQ(con.row_text(25).substr(0, 6), "status") << seq;
    EXPECT_EQ(con.row(), 1);
    EXPECT_EQ(con.col(), 1);
  }
  con.set_cursor(10, 10);
  con.write_text("text");
  term::local_display(esc("[2j"));
  EXPECT_EQ(con.row_text(10).substr(9, 4), "text");
  EXPECT_EQ(con.col(), 14);
}

struct ColourCase {
  std::string name;
  std::string before;  // sequences handled first
  std::string seq;
  int fg, bg;                            // the console's colours afterwards
  int console_fg, console_bg;            // ConsoleFg, ConsoleBg
  int last_intensity, last_fg, last_bg;  // the remembered codes
};

TEST_F(LocalDisplayTest, ColourRules) {
  const std::vector<ColourCase> cases = {
      {"door's own bright", "", esc("[1;34;40m"), 9, 0, 9, 0, 1, 34, 40},
      {"door's own normal", "", esc("[0;33;40m"), 6, 0, 6, 0, 0, 33, 40},
      {"every parameter in any order", "", esc("[44;1;36m"), 11, 1, 11, 1, 1, 36, 44},
      {"intensity alone takes the remembered codes", esc("[0;33;40m"), esc("[1m"), 14, 0, 14, 0, 1,
       33, 40},
      {"0m after a colour is not a reset", esc("[1;37;44m"), esc("[0m"), 7, 1, 7, 1, 0, 37, 44},
      {"ESC[m reads intensity 0", esc("[1;37;44m"), esc("[m"), 7, 1, 7, 1, 0, 37, 44},
      {"background only", esc("[0;33;40m"), esc("[44m"), 6, 1, 6, 1, 0, -1, 44},
      {"after background only, intensity sets only the background", esc("[0;33;40m") + esc("[44m"),
       esc("[1m"), 6, 1, 6, 1, 1, -1, 44},
      {"foreground only takes the last intensity", esc("[1;31;40m"), esc("[32m"), 10, 0, 10, 0, 1,
       32, -1},
      {"38 is black", "", esc("[38m"), 0, 0, 0, 0, 0, 38, -1},
      {"39 is black", esc("[0;36;44m"), esc("[39m"), 0, 1, 0, 1, 0, 39, -1},
      {"background 48 gives black", esc("[0;36;44m"), esc("[48m"), 3, 0, 3, 0, 0, -1, 48},
      {"5 and 7 are ignored", esc("[0;36;44m"), esc("[5;7m"), 3, 1, 3, 1, 0, -1, -1},
      {"a fourth parameter is ignored", "", esc("[1;33;44;32m"), 14, 1, 14, 1, 1, 33, 44},
      {"a parameter is cut to two characters", "", esc("[0;331;40m"), 6, 0, 6, 0, 0, 33, 40},
      {"a later one overrides an earlier one", "", esc("[31;1;32m"), 10, 0, 10, 0, 1, 32, -1},
      {"upper-case M is no colour", "", esc("[1;31;44M"), 7, 0, 7, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    con.reset();
    state = term::AnsiState{};
    term::local_display(c.before);
    term::local_display(c.seq);
    EXPECT_EQ(con.fg(), c.fg) << c.name;
    EXPECT_EQ(con.bg(), c.bg) << c.name;
    EXPECT_EQ(state.ConsoleFg, c.console_fg) << c.name;
    EXPECT_EQ(state.ConsoleBg, c.console_bg) << c.name;
    EXPECT_EQ(state.AnsiLastIntensity, c.last_intensity) << c.name;
    EXPECT_EQ(state.AnsiLastFgCode, c.last_fg) << c.name;
    EXPECT_EQ(state.AnsiLastBgCode, c.last_bg) << c.name;
  }
}

TEST_F(LocalDisplayTest, ResetWhileTheRememberedCodesAreZeroLeavesConsoleColours) {
  state.ConsoleFg = 3;
  state.ConsoleBg = 2;
  con.set_colours(3, 2);
  term::local_display(esc("[0m"));
  EXPECT_EQ(con.fg(), 7);
  EXPECT_EQ(con.bg(), 0);
  EXPECT_EQ(state.ConsoleFg, 3);
  EXPECT_EQ(state.ConsoleBg, 2);
}

TEST_F(LocalDisplayTest, WritesCharactersInTheCurrentColours) {
  term::local_display(esc("[1;33;41m") + "Hi" + esc("[0;37;40m") + "!\a\t");
  EXPECT_EQ(con.row_text(1).substr(0, 5), "Hi!\a\t");
  EXPECT_EQ(con.cell(1, 1), (sysop::Cell{'H', 14, 4}));
  EXPECT_EQ(con.cell(1, 3), (sysop::Cell{'!', 7, 0}));
}

TEST_F(LocalDisplayTest, UnfinishedSequenceIsDroppedAtTheEndOfACall) {
  term::local_display("A" + esc("[1;3"));
  term::local_display("1mB");
  EXPECT_EQ(con.row_text(1).substr(0, 5), "A1mB ");
  EXPECT_EQ(con.cell(1, 4).fg, 7);
}

TEST_F(LocalDisplayTest, TextPastRow24ScrollsTheTextAreaOnly) {
  con.set_cursor(25, 1);
  con.write_text("status");
  con.set_cursor(1, 1);
  term::local_display("first\r\n");
  con.set_cursor(24, 1);
  term::local_display("last\r\nnew");
  EXPECT_EQ(con.row_text(1), std::string(80, ' '));  // "first" scrolled off
  EXPECT_EQ(con.row_text(23).substr(0, 5), "last ");
  EXPECT_EQ(con.row_text(24).substr(0, 4), "new ");
  EXPECT_EQ(con.row_text(25).substr(0, 6), "status");
}

// A remote line whose carrier drops once the console shows three characters.
class DroppingLine : public line::HostLine {
 public:
  int fd() const override { return -1; }
  void send(std::string_view) override {}
  bool chars_waiting() override { return false; }
  int read_char() override { return 0; }
  bool carrier_lost() override { return sysop::console().col() > 3; }
  void purge_input() override {}
  void close() override {}
};

TEST_F(LocalDisplayTest, LostCarrierStopsTheTextWhereItIs) {
  line::serial_attach(std::make_unique<DroppingLine>());
  line::line_settings().com_port = 2;
  EXPECT_THROW(term::local_display("abcdef"), door::ProgramEnd);
  EXPECT_EQ(con.row_text(1).substr(0, 4), "abc ");
}

TEST_F(LocalDisplayTest, LocalRunIgnoresTheCarrier) {
  line::serial_attach(std::make_unique<DroppingLine>());
  line::line_settings().com_port = 0;
  term::local_display("abcdef");
  EXPECT_EQ(con.row_text(1).substr(0, 7), "abcdef ");
}

}  // namespace
