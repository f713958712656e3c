// The door started without a node argument: the usage text on the sysop's terminal, nothing else.
// The programs' options as a shell user types them, and node arguments the door would misread.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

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
                                           std::vector<std::string>{"/?", "12"},
                                           std::vector<std::string>{"  ", "12"}));

TEST(UsageTextHeadless, GoesToStandardErrorAndTheLogNotStandardOutput) {
  // Without a terminal (a board that passed no node number): standard output may be a caller's
  // line, so none of it goes there; standard error and the node log tell the sysop.
  e2e::GameFolder game;
  e2e::Door door(game, {.args = {"X"}, .caller = false});
  EXPECT_EQ(door.wait_exit(), 0);
  door.drain_for(0ms);
  EXPECT_EQ(door.out(), "");
  EXPECT_EQ(door.err().find(kUsage[0]), 0u) << door.err();
  EXPECT_NE(door.err().find("vocast check N1"), std::string::npos) << door.err();
  EXPECT_EQ(game.files(), std::set<std::string>{"vocast.log"});
  const std::string log = game.read("vocast.log").value_or("");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\S+ node \? pid \d+ note: the command line "X" )"
                                               R"(names no node: .*vocast N1\n)")))
      << log;
}

// What the programs do with options and node arguments, run as a sysop runs them in a shell (no
// terminal): `out` is the start of standard output; `err` the one line on standard error.
struct OptionCase {
  const char* name;
  const char* program;  // VOCAST_BINARY or VOCAST_WATCH_BINARY
  std::vector<std::string> args;
  int status;
  const char* out;
  std::string err;
  bool logged;  // the node log holds the refusal
};

class Options : public ::testing::TestWithParam<OptionCase> {};

const std::string kRange = ": node numbers are 0 to 99, written right after the N (N0 to N99)";

TEST_P(Options, AnswerAsALinuxProgramDoes) {
  const OptionCase& c = GetParam();
  e2e::GameFolder game;
  e2e::Door door(game, {.args = c.args, .caller = false, .program = c.program});
  EXPECT_EQ(door.wait_exit(), c.status);
  door.drain_for(0ms);
  EXPECT_EQ(door.out().find(c.out), 0u) << door.out();
  EXPECT_EQ(door.err(), c.err.empty() ? "" : c.err + "\n");
  if (c.logged) {
    const std::string log = game.read("vocast.log").value_or("");
    EXPECT_NE(log.find(" node ? pid "), std::string::npos) << log;
    EXPECT_NE(log.find(c.err.substr(c.err.find(": ") + 2)), std::string::npos) << log;
    EXPECT_EQ(game.files(), std::set<std::string>{"vocast.log"});
  } else {
    EXPECT_TRUE(game.files().empty()) << "no file written, no log";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Options,
    ::testing::Values(
        OptionCase{"Help", VOCAST_BINARY, {"--help"}, 0, "usage: vocast N<node>", "", false},
        OptionCase{"ShortHelp", VOCAST_BINARY, {"-h"}, 0, "usage: vocast N<node>", "", false},
        OptionCase{"Version", VOCAST_BINARY, {"--version"}, 0, "vocast 1.", "", false},
        OptionCase{"ShortVersion", VOCAST_BINARY, {"-V"}, 0, "vocast 1.", "", false},
        OptionCase{"CheckHelp",
                   VOCAST_BINARY,
                   {"check", "--help"},
                   0,
                   "usage: vocast check [N<node>]",
                   "",
                   false},
        OptionCase{"CheckShortHelp",
                   VOCAST_BINARY,
                   {"check", "N2", "-h"},
                   0,
                   "usage: vocast check [N<node>]",
                   "",
                   false},
        OptionCase{"UnknownOption",
                   VOCAST_BINARY,
                   {"N1", "--verbose"},
                   2,
                   "",
                   "vocast: unknown option \"--verbose\" (vocast --help lists the options)",
                   false},
        OptionCase{
            "CheckUnknownOption",
            VOCAST_BINARY,
            {"check", "N1", "--bogus"},
            2,
            "",
            "vocast check: unknown option \"--bogus\" (vocast check --help lists the options)",
            false},
        OptionCase{"UnknownShortOption",
                   VOCAST_BINARY,
                   {"-x"},
                   2,
                   "",
                   "vocast: unknown option \"-x\" (vocast --help lists the options)",
                   false},
        OptionCase{"TooManyDigits",
                   VOCAST_BINARY,
                   {"N99999999999"},
                   2,
                   "",
                   ("vocast: the node argument \"N99999999999\" names node 99999999999, which "
                    "would run as node 99" +
                    kRange),
                   true},
        OptionCase{"ThreeDigits",
                   VOCAST_BINARY,
                   {"N123"},
                   2,
                   "",
                   ("vocast: the node argument \"N123\" names node 123, which would run as node "
                    "12" +
                    kRange),
                   true},
        OptionCase{"Negative",
                   VOCAST_BINARY,
                   {"N-1"},
                   2,
                   "",
                   "vocast: the node argument \"N-1\" names node -1" + kRange,
                   true},
        OptionCase{"BlankBeforeTwoDigits",
                   VOCAST_BINARY,
                   {"N", "12"},
                   2,
                   "",
                   ("vocast: the node argument \"N 12\" names node 12, which would run as node 1" +
                    kRange),
                   true},
        OptionCase{"OptionBeforeTheNode",
                   VOCAST_BINARY,
                   {"--ini=other.ini", "N1"},
                   2,
                   "",
                   "vocast: the first N of the command line is in the option \"--ini=other.ini\", "
                   "so the node would be read from it (node 0): put the node argument first, as "
                   "in vocast N1 --ini=other.ini",
                   true},
        OptionCase{
            "WatchHelp", VOCAST_WATCH_BINARY, {"--help"}, 0, "usage: vocast-watch N", "", false},
        OptionCase{
            "WatchVersion", VOCAST_WATCH_BINARY, {"--version"}, 0, "vocast-watch 1.", "", false},
        OptionCase{
            "WatchShortVersion", VOCAST_WATCH_BINARY, {"-V"}, 0, "vocast-watch 1.", "", false},
        OptionCase{"WatchUnknownOption",
                   VOCAST_WATCH_BINARY,
                   {"1", "--follow"},
                   2,
                   "",
                   "vocast-watch: unknown option \"--follow\" (vocast-watch --help lists the "
                   "options)",
                   false},
        OptionCase{"WatchWithoutNode",
                   VOCAST_WATCH_BINARY,
                   {},
                   2,
                   "",
                   "vocast-watch: which node? name it, as in vocast-watch 1 (vocast-watch --help)",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
