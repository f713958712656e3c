#include <gtest/gtest.h>

#include "sysop/console.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  sysop::Console con;
  // Puts a row's number on each text row so scrolling shows.
  void number_rows() {
    for (int row = 1; row <= sysop::Console::kRows; ++row) {
      con.set_cursor(row, 1);
      con.write_text("row" + std::to_string(row));
    }
  }
};

TEST_F(ConsoleTest, WritesInTheCurrentColoursAndWrapsAtColumn80) {
  con.set_colours(14, 1);
  con.set_cursor(3, 79);
  con.write_text("ab");
  EXPECT_EQ(con.cell(3, 79), (sysop::Cell{'a', 14, 1}));
  EXPECT_EQ(con.cell(3, 80), (sysop::Cell{'b', 14, 1}));
  EXPECT_EQ(con.row(), 4);
  EXPECT_EQ(con.col(), 1);
}

TEST_F(ConsoleTest, CarriageReturnStartsTheNextRow) {
  con.set_cursor(3, 40);
  con.write_char('\r');
  EXPECT_EQ(con.row(), 4);
  EXPECT_EQ(con.col(), 1);
  EXPECT_EQ(con.cell(3, 40).ch, ' ');  // nothing drawn
}

TEST_F(ConsoleTest, PastRow24OnlyTheTextAreaScrolls) {
  number_rows();
  for (const std::string how : {"wrap", "return"}) {
    con.set_colours(7, 2);
    con.set_cursor(24, how == "wrap" ? 80 : 5);
    con.write_char(how == "wrap" ? 'x' : '\r');
    EXPECT_EQ(con.row(), 24) << how;
    EXPECT_EQ(con.col(), 1) << how;
    EXPECT_EQ(con.cell(24, 1), (sysop::Cell{' ', 7, 2})) << how;  // new row in current colours
  }
  EXPECT_EQ(con.row_text(1).substr(0, 5), "row3 ");
  EXPECT_EQ(con.row_text(22).substr(0, 5), "row24");
  EXPECT_EQ(con.cell(22, 80).ch, 'x');
  EXPECT_EQ(con.row_text(25).substr(0, 5), "row25");
}

TEST_F(ConsoleTest, Row25NeverScrolls) {
  number_rows();
  con.set_cursor(25, 1);
  con.write_text(std::string(79, '-') + "|");
  EXPECT_EQ(con.row(), 25);
  EXPECT_EQ(con.col(), 80);
  EXPECT_EQ(con.cell(25, 80).ch, '|');
  con.write_text("+\r");  // more text overwrites column 80; a return goes to column 1
  EXPECT_EQ(con.cell(25, 80).ch, '+');
  EXPECT_EQ(con.row(), 25);
  EXPECT_EQ(con.col(), 1);
  EXPECT_EQ(con.row_text(1).substr(0, 5), "row1 ");
  EXPECT_EQ(con.row_text(24).substr(0, 5), "row24");
}

TEST_F(ConsoleTest, EveryByteIsStoredAsItsGlyph) {
  for (int c = 0; c < 256; ++c) {
    if (c == '\r') continue;
    con.set_cursor(1, 1);
    con.write_char(static_cast<std::uint8_t>(c));
    EXPECT_EQ(con.cell(1, 1).ch, c);
    EXPECT_EQ(con.col(), 2);
  }
}

TEST_F(ConsoleTest, CursorAndColoursAreHeldToTheScreen) {
  const std::vector<std::tuple<int, int, int, int>> cases = {
      {0, 0, 1, 1}, {-5, 90, 1, 80}, {26, 1, 25, 1}, {25, 80, 25, 80}, {12, 40, 12, 40}};
  for (const auto& [row, col, held_row, held_col] : cases) {
    con.set_cursor(row, col);
    EXPECT_EQ(con.row(), held_row);
    EXPECT_EQ(con.col(), held_col);
  }
  con.set_colours(17, 9);
  EXPECT_EQ(con.fg(), 1);
  EXPECT_EQ(con.bg(), 1);
}

TEST_F(ConsoleTest, ClearBlanksTheTextAreaOnly) {
  number_rows();
  con.set_colours(15, 4);
  con.clear_text_area();
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(con.row_text(row), std::string(80, ' '));
  EXPECT_EQ(con.cell(12, 40), (sysop::Cell{' ', 15, 4}));
  EXPECT_EQ(con.row_text(25).substr(0, 5), "row25");
  EXPECT_EQ(con.row(), 1);
  EXPECT_EQ(con.col(), 1);
}

TEST_F(ConsoleTest, ResetGivesABlankScreen) {
  number_rows();
  con.set_colours(3, 3);
  con.reset();
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(con.cell(row, col), sysop::Cell{});
  EXPECT_EQ(con.fg(), 7);
  EXPECT_EQ(con.bg(), 0);
  EXPECT_EQ(con.row(), 1);
  EXPECT_EQ(con.col(), 1);
}

class CountingView : public sysop::ConsoleView {
 public:
  void present(const sysop::Console& console) override {
    ++presents;
    last_row1 = console.row_text(1);
  }
  int presents = 0;
  std::string last_row1;
};

TEST_F(ConsoleTest, PresentShowsEveryAttachedViewOnce) {
  CountingView a, b;
  con.attach(&a);
  con.attach(&a);
  con.attach(&b);
  con.write_text("hi");
  con.present();
  EXPECT_EQ(a.presents, 1);
  EXPECT_EQ(b.presents, 1);
  EXPECT_EQ(a.last_row1.substr(0, 2), "hi");
  con.detach(&a);
  con.present();
  EXPECT_EQ(a.presents, 1);
  EXPECT_EQ(b.presents, 2);
  con.detach(&b);
}

}  // namespace
