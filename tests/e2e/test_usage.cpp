// The door started without a node argument: the usage text on the sysop's terminal, nothing else.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const char* const kUsage[] = {
    "Note: You must now pass a node number to Life in Vornhelm, in the",
    "      form Nx.  such as ZYM N0 (for a single-node bbs) or",
    "      ZYM N1, ZYM N2, ZYM N3, ZYM N18 and",
    "      so on.  Read the .docs for info on setting this up.",
};

class UsageText : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageText, ShownInLightBlueOnTheTerminalAndNothingTouched) {
  e2e::GameFolder game;
  e2e::Door door(game, {.args = GetParam(), .caller = false, .pty = true});
  EXPECT_EQ(door.wait_exit(), 0);

  const e2e::Screen screen = door.terminal_screen();
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(screen.row(row), kUsage[row - 1]) << "row " << row;
    EXPECT_EQ(screen.cell(row, 1).fg, 9) << "row " << row;
  }
  EXPECT_EQ(screen.cell(2, 7).fg, 9);
  EXPECT_EQ(screen.row(5), "");
  EXPECT_EQ(screen.row(6), "");
  EXPECT_EQ(screen.row(7), "To check a node's set-up without a caller: vocast check N1");
  EXPECT_TRUE(game.files().empty());
}

INSTANTIATE_TEST_SUITE_P(TailsWithoutN, UsageText,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"X"},
                                           std::vector<std::string>{"--help", "/?"},
                                           std::vector<std::string>{"  ", "12"}));

TEST(UsageTextHeadless, NothingGoesDownStandardOutput) {
  // Without a terminal the text stays on the console model: standard output may be a caller's
  // line, so none of it goes there.
  e2e::GameFolder game;
  e2e::Door door(game, {.args = {"X"}, .caller = false});
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.out(), "");
  EXPECT_TRUE(game.files().empty());
}

}  // namespace
