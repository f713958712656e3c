#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "door_test.h"
#include "term/key_input.h"
#include "term/line_input.h"
#include "term/text_output.h"

namespace {

// One unit per read of the keyboard: a sysop key, or (with `from_caller`) bytes the caller sends
// at once, so they are waiting together when the line is read. `after` is how many seconds pass
// after the previous unit before this one comes.
struct Unit {
  std::string bytes;
  bool from_caller = false;
  int after = 0;
};

Unit local(std::string key) {
  return Unit{std::move(key), false, 0};
}
Unit caller(std::string bytes) {
  return Unit{std::move(bytes), true, 0};
}

class Units : public sysop::KeySource {
 public:
  Units(std::vector<Unit> units, std::function<void(const std::string&)> send)
      : units_(units.begin(), units.end()), send_(std::move(send)) {}
  std::string read_key() override {
    const host::Millis now = host::clock().monotonic();
    if (!started_) {
      last_ = now;
      started_ = true;
    }
    if (units_.empty() || now - last_ < std::chrono::seconds(units_.front().after)) return {};
    Unit unit = units_.front();
    units_.pop_front();
    last_ = now;
    if (!unit.from_caller) return unit.bytes;
    send_(unit.bytes);
    return {};
  }
  bool done() const { return units_.empty(); }

 private:
  std::deque<Unit> units_;
  std::function<void(const std::string&)> send_;
  bool started_ = false;
  host::Millis last_{};
};

class LineInputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    connect_caller();
  }
  std::string read_line_with(int max_length, std::vector<Unit> units) {
    Units source(std::move(units), [this](const std::string& bytes) { caller_types(bytes); });
    sysop::keyboard().attach(&source);
    std::string line;
    try {
      line = term::read_line(max_length);
    } catch (...) {
      sysop::keyboard().detach(&source);
      throw;
    }
    sysop::keyboard().detach(&source);
    return line;
  }
};

const std::string kBlock = "\xDE\b";

TEST_F(LineInputTest, EditingAndTheLengthLimit) {
  struct Case {
    int max_length;
    std::vector<Unit> units;
    std::string line;
  };
  const std::vector<Case> cases = {
      {10, {local("\r")}, ""},
      {10, {local("\b"), local("\b"), local("\r")}, ""},
      {10, {local("A"), local("b"), local("\b"), local("c"), local("\r")}, "Ac"},
      {5,
       {local("a"), local("b"), local("c"), local("d"), local("e"), local("f"), local("\r")},
       "abcde"},
      {5,
       {local("a"), local("b"), local("c"), local("d"), local("e"), local("f"), local("\b"),
        local("g"), local("\r")},
       "abcdg"},
      // Backticks, 127 and the upper half are taken like letters; the colour code stays.
      {10, {local("`"), local("4"), local("\x7f"), local("\xE9"), local("\r")}, "`4\x7f\xE9"},
      // Control keys and extended keys add nothing; there is no chat.
      {10,
       {local("\x14"), local("\x1b"), local("\t"), local(std::string("\0H", 2)), local("x"),
        local("\r")},
       "x"},
      // The caller's characters count as if typed one by one, however many come in one read: a
      // line never passes its limit, and the rest of a paste is dropped up to its Enter.
      {3, {local("a"), caller("bcde"), caller("f"), local("\r")}, "abc"},
      {5, {caller(std::string(1000, 'x') + "\r")}, "xxxxx"},
      {3, {caller("abcd\bz\r")}, "abz"},
      // A backspace takes the character before it off, wherever it stands in the read.
      {10, {caller("12\b3\r")}, "13"},
      {10, {caller("ab"), caller("x\by"), local("\r")}, "aby"},
      {10, {caller("ab"), caller("\bz"), local("\r")}, "az"},
      {10, {caller("\b\b\bok\r")}, "ok"},
      // Enter inside a unit ends the line with what came before it.
      {10, {caller("12\r")}, "12"},
      {10, {caller("12\r\n")}, "12"},
      {10, {caller("7"), caller("\r")}, "7"},
      // Control bytes from the caller are neither echoed nor stored, and a key sequence (an
      // arrow key sent as ESC [ A, a function key as ESC O P, an Alt key) adds nothing.
      {20, {caller("a\x1b[2J\x01\tb\r")}, "ab"},
      // The caller's Delete key (127) erases, as Backspace does.
      {10, {caller("ab\x7f"), caller("c\r")}, "ac"},
      {10, {caller("\x1b"), caller("\x1b[A"), caller("q\r")}, "q"},
      {10, {caller("1\x1b[1;5D2\x1bOP3\x1bx4\r")}, "1234"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_line_with(cases[i].max_length, cases[i].units), cases[i].line);
    caller_received();
  }
}

TEST_F(LineInputTest, EchoToBothSidesWithoutConversion) {
  term::set_colour(15, 1, 0);
  caller_received();
  EXPECT_EQ(read_line_with(4, {local("a"), caller("`4\x1b"), local("\b"), local("b"), local("c"),
                               local("d"), local("\r")}),
            "a`bc");
  EXPECT_EQ(caller_received(), kBlock + "a" + kBlock + "`4" + kBlock + " \b\b \b" + kBlock + "b" +
                                   kBlock + "c" + kBlock + " \b");
  // Locally the text stands at the cursor as typed, in the colours in force.
  EXPECT_EQ(sysop::console().row_text(1).substr(0, 5), "a`bc ");
  EXPECT_EQ(sysop::console().cell(1, 2).fg, 15);
  EXPECT_EQ(sysop::console().cell(1, 2).bg, 1);
  EXPECT_EQ(sysop::console().col(), 5);
}

// A read with a backspace inside is echoed as typing would be: what came before it, its erase,
// then what came after it, each once.
TEST_F(LineInputTest, EchoOfABurstFollowsItsOrder) {
  caller_received();
  EXPECT_EQ(read_line_with(3, {caller("12\b3456\r")}), "134");
  EXPECT_EQ(caller_received(),
            kBlock + "12" + kBlock + " \b\b \b" + kBlock + "34" + kBlock + " \b");
}

TEST_F(LineInputTest, TypeAheadIsThrownAwayAndWhatFollowsEnterWaits) {
  caller_types("old");
  EXPECT_EQ(read_line_with(10, {caller("12\r3")}), "12");
  EXPECT_EQ(caller_received(), kBlock + "12" + kBlock + " \b");
  // The character after the Enter is the next key read.
  EXPECT_EQ(term::read_key(), "3");
}

TEST_F(LineInputTest, IdleLimitIs120SecondsForEachUnit) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<Unit> units;
    bool hung_up;
  };
  const std::vector<Case> cases = {
      {{{"a", false, 119}, {"\r", false, 0}}, false},
      {{{"a", false, 120}, {"\r", false, 0}}, true},
      // Every unit, accepted or not, starts a new allowance.
      {{{"\x1b", false, 100}, {"b", true, 100}, {"\r", false, 119}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    door::reset_tick();
    door::time_left() = {100, 0};
    clock_.set_time_of_day(86400 - 30);
    door::hold_tick();
    door::release_tick();
    bool hung_up = false;
    try {
      read_line_with(10, cases[i].units);
    } catch (const door::ProgramEnd&) {
      hung_up = true;
    }
    EXPECT_EQ(hung_up, cases[i].hung_up);
    caller_received();
  }
}

// Sysop keys that keep coming: every read of the keyboard takes a second and finds a key.
class SteadyKeys : public sysop::KeySource {
 public:
  SteadyKeys(host::TestClock& clock, std::string keys) : clock_(clock), keys_(std::move(keys)) {}
  std::string read_key() override {
    if (keys_.empty()) return {};
    clock_.advance(std::chrono::seconds(1));
    std::string key(1, keys_.front());
    keys_.erase(0, 1);
    return key;
  }

 private:
  host::TestClock& clock_;
  std::string keys_;
};

TEST_F(LineInputTest, TimeCountsDownWhileKeysKeepComing) {
  door::time_left() = {10, 0};
  door::hold_tick();
  door::release_tick();
  SteadyKeys keys(clock_, "abcd\r");
  sysop::keyboard().attach(&keys);
  EXPECT_EQ(term::read_line(10), "abcd");
  sysop::keyboard().detach(&keys);
  // Five seconds went by without a wait; the ticks of at least four of them ran.
  const door::TimeLeft& left = door::time_left();
  EXPECT_LE(left.minutes * 60 + left.seconds, 596);
  EXPECT_EQ(sysop::console().row_text(25).substr(54, 9), door::time_display_text());
}

}  // namespace
