// The caller's remaining time: the TimeLeft file, the one-second tick and its hold, the display
// on row 25, and the two ends of the program.
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "door_test.h"

namespace {

using host::Millis;

class TimeLimitTest : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    door::visit().NodeNumber = 3;
  }

  // Declares the tick, releases it, and sets the time left.
  void start_ticking(int minutes, int seconds) {
    door::time_left() = {minutes, seconds};
    door::hold_tick();
    door::release_tick();
  }

  // One second passes and the program reaches a safe point.
  void one_second() {
    clock_.advance(Millis(1000));
    door::tick_safe_point();
  }

  std::string display() { return sysop::console().row_text(25).substr(54, 9); }
  int seconds_left() { return door::time_left().minutes * 60 + door::time_left().seconds; }
};

TEST_F(TimeLimitTest, HeldTicksRunOnceAtRelease) {
  door::time_left() = {10, 0};
  const Millis declared = clock_.monotonic();
  door::hold_tick();
  for (int i = 0; i < 5; ++i) one_second();
  EXPECT_EQ(seconds_left(), 600) << "no tick may run while held";
  door::release_tick();
  EXPECT_EQ(seconds_left(), 599) << "exactly one remembered tick runs at release";
  door::tick_safe_point();
  EXPECT_EQ(seconds_left(), 599);

  // The ticks keep the phase of the declaration, also after a late safe point.
  EXPECT_EQ(door::next_tick_deadline(), declared + Millis(6000));
  clock_.advance(Millis(2500));
  door::tick_safe_point();
  EXPECT_EQ(seconds_left(), 598);
  EXPECT_EQ(door::next_tick_deadline(), declared + Millis(8000));
}

TEST_F(TimeLimitTest, ReleaseWithoutADueTickRunsNothing) {
  door::time_left() = {10, 0};
  door::hold_tick();
  clock_.advance(Millis(999));
  door::release_tick();
  EXPECT_EQ(seconds_left(), 600);
  one_second();
  EXPECT_EQ(seconds_left(), 599);
}

TEST_F(TimeLimitTest, NoTickBeforeDeclarationOrAfterStop) {
  door::time_left() = {10, 0};
  one_second();
  EXPECT_EQ(seconds_left(), 600);
  EXPECT_GT(door::next_tick_deadline(), clock_.monotonic() + Millis(1'000'000));
  door::hold_tick();
  door::release_tick();
  door::stop_tick();
  one_second();
  EXPECT_EQ(seconds_left(), 600);
  EXPECT_GT(door::next_tick_deadline(), clock_.monotonic() + Millis(1'000'000));
}

TEST_F(TimeLimitTest, TimeIsUpAtTheTickFromOneMinuteToFiftyNine) {
  start_ticking(1, 1);
  one_second();
  EXPECT_EQ(display(), "1:00     ");
  try {
    one_second();
    FAIL() << "the visit should have ended";
  } catch (const door::ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
  }
  EXPECT_EQ(display(), "0:59     ");
  bool shown = false;
  for (int row = 1; row <= 24; ++row)
    shown |= sysop::console().row_text(row).starts_with("Your time is up, man!");
  EXPECT_TRUE(shown);
  // The ordinary end hands the time back.
  EXPECT_EQ(file_bytes("TimeLeft.3"), " 0 \r\n 59 \r\n");
  EXPECT_EQ(door::visit().ProgressMarker, "ONG");
}

TEST_F(TimeLimitTest, LessThanAMinuteEndsAtTheFirstTick) {
  write_file("TimeLeft.3", "0\r\n30\r\n");
  door::read_time_left();
  door::hold_tick();
  clock_.advance(Millis(1000));
  EXPECT_THROW(door::release_tick(), door::ProgramEnd);
  EXPECT_EQ(display(), "0:27     ");
  EXPECT_EQ(file_bytes("TimeLeft.3"), " 0 \r\n 27 \r\n");
}

TEST_F(TimeLimitTest, DisplayTextIsNineCharacters) {
  struct Case {
    door::TimeLeft time;
    std::string text;
  };
  const Case cases[] = {
      {{5, 9}, "5:09     "},   {{100, 0}, "100:00   "},     {{0, 59}, "0:59     "},
      {{12, 30}, "12:30    "}, {{1234567, 5}, "1234567:0"}, {{-1, 59}, "-1:59    "},
  };
  for (const Case& c : cases) {
    door::time_left() = c.time;
    EXPECT_EQ(door::time_display_text(), c.text);
  }
}

TEST_F(TimeLimitTest, TickDrawsRow25LocallyAndPutsCursorAndColoursBack) {
  connect_caller();
  sysop::Console& console = sysop::console();
  term::ansi_state().ConsoleFg = 14;
  term::ansi_state().ConsoleBg = 4;
  console.set_cursor(10, 20);
  console.set_colours(2, 3);
  start_ticking(5, 10);
  one_second();

  EXPECT_EQ(display(), "5:09     ");
  for (int col = 55; col <= 63; ++col) {
    EXPECT_EQ(console.cell(25, col).fg, 11) << col;
    EXPECT_EQ(console.cell(25, col).bg, 1) << col;
  }
  EXPECT_EQ(console.cell(25, 54), sysop::Cell{});
  EXPECT_EQ(console.cell(25, 64), sysop::Cell{});
  EXPECT_EQ(console.row(), 10);
  EXPECT_EQ(console.col(), 20);
  EXPECT_EQ(console.fg(), 14);
  EXPECT_EQ(console.bg(), 4);
  EXPECT_EQ(caller_received(), "") << "the time is shown at the node only";
}

TEST_F(TimeLimitTest, TimeLeftFileBytes) {
  struct Case {
    int node;
    door::TimeLeft time;
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {3, {12, 3}, "TimeLeft.3", " 12 \r\n 3 \r\n"},
      {0, {45, 7}, "TimeLeft.0", " 45 \r\n 7 \r\n"},
      {18, {-1, 0}, "TimeLeft.18", "-1 \r\n 0 \r\n"},
  };
  for (const Case& c : cases) {
    door::visit().NodeNumber = c.node;
    door::time_left() = c.time;
    EXPECT_EQ(door::time_left_file_name(), c.name);
    door::write_time_left();
    EXPECT_EQ(file_bytes(c.name), c.bytes);
    EXPECT_EQ(door::visit().ProgressMarker, "ONG");
  }
}

TEST_F(TimeLimitTest, ReadTimeLeftTakesTwoSeconds) {
  struct Case {
    std::string bytes;
    int minutes;
    int seconds;
  };
  const Case cases[] = {
      {"10\r\n0\r\n", 9, 58}, {"10\r\n1\r\n", 9, 59}, {" 45 \r\n 7 \r\n", 45, 5},
      {"0\r\n1\r\n", -1, 59}, {"12.5\n2.5\n", 12, 0}, {"7,junk\r\n\"9\"\r\n", 7, 7},
  };
  for (const Case& c : cases) {
    write_file("TimeLeft.3", c.bytes);
    door::read_time_left();
    EXPECT_EQ(door::time_left().minutes, c.minutes) << testing::PrintToString(c.bytes);
    EXPECT_EQ(door::time_left().seconds, c.seconds) << testing::PrintToString(c.bytes);
    EXPECT_EQ(door::visit().ProgressMarker, "RNG");
  }
}

TEST_F(TimeLimitTest, UnreadableTimeLeftIsARuntimeError) {
  for (const char* bytes : {static_cast<const char*>(nullptr), "10\r\n", "99999999999\r\n0\r\n"}) {
    std::filesystem::remove("TimeLeft.3");
    if (bytes) write_file("TimeLeft.3", bytes);
    EXPECT_THROW(door::read_time_left(), host::RuntimeError) << (bytes ? bytes : "missing");
    EXPECT_EQ(door::visit().ProgressMarker, "RNG");
  }
}

TEST_F(TimeLimitTest, HangUpClosesThePortOnlyWhenAsked) {
  for (int close_at_exit : {0, 1}) {
    line::serial_reset();
    int caller = connect_caller();
    line::line_settings().close_at_exit = close_at_exit;
    start_ticking(10, 0);
    EXPECT_THROW(door::hang_up(), door::ProgramEnd);
    char byte;
    ssize_t got = recv(caller, &byte, 1, MSG_DONTWAIT);
    if (close_at_exit > 0) {
      EXPECT_EQ(got, 0) << "the caller sees the line closed";
    } else {
      EXPECT_EQ(got, -1) << "the line stays open for the board";
    }
    // The tick is stopped for good; hang_up leaves the TimeLeft file alone.
    one_second();
    EXPECT_EQ(seconds_left(), 600);
    EXPECT_FALSE(std::filesystem::exists("TimeLeft.3"));
    close(caller_fd_);
    caller_fd_ = -1;
  }
}

TEST_F(TimeLimitTest, TickFindingTheTimeUpDuringEndVisitEndsItAgain) {
  start_ticking(1, 0);
  clock_.advance(Millis(1000));  // due, but end_visit comes first
  EXPECT_THROW(door::end_visit(), door::ProgramEnd);
  EXPECT_EQ(file_bytes("TimeLeft.3"), " 0 \r\n 59 \r\n");
}

TEST_F(TimeLimitTest, EndVisitBeforeAnyTimeWasKnownKeepsTheFile) {
  write_file("TimeLeft.3", " 30 \r\n 0 \r\n");
  door::time_left() = {0, 0};
  EXPECT_THROW(door::end_visit(), door::ProgramEnd);
  EXPECT_EQ(file_bytes("TimeLeft.3"), " 30 \r\n 0 \r\n");
}

}  // namespace
