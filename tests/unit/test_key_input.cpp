#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "door_test.h"
#include "term/key_input.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPrompt = "\r\n \x1b[1;34;40m Enter Your Choice: \x1b[0;37;40m";

// Sysop keys that come one per read of the keyboard; a step may first make the caller send
// something, so both sides can be put into the same polling pass.
class ScriptedKeys : public sysop::KeySource {
 public:
  struct Step {
    std::string key;
    std::string caller_sends;
  };
  explicit ScriptedKeys(std::function<void(const std::string&)> send) : send_(std::move(send)) {}
  void add(std::vector<Step> steps) { steps_.insert(steps_.end(), steps.begin(), steps.end()); }
  std::string read_key() override {
    if (steps_.empty()) return {};
    Step step = steps_.front();
    steps_.pop_front();
    if (!step.caller_sends.empty()) send_(step.caller_sends);
    return step.key;
  }

 private:
  std::function<void(const std::string&)> send_;
  std::deque<Step> steps_;
};

// Sysop keys that come only when the clock has run a given time since the previous one was read.
class TimedKeys : public sysop::KeySource {
 public:
  struct Step {
    int seconds;
    std::string key;
  };
  explicit TimedKeys(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
  std::string read_key() override {
    const host::Millis now = host::clock().monotonic();
    if (!last_) last_ = now;
    if (steps_.empty() || now - *last_ < std::chrono::seconds(steps_.front().seconds)) return {};
    std::string key = steps_.front().key;
    steps_.pop_front();
    last_ = now;
    return key;
  }

 private:
  std::deque<Step> steps_;
  std::optional<host::Millis> last_;
};

class KeyInputTest : public DoorTest {
 protected:
  void remote() { connect_caller(); }
  int remote_fd() { return connect_caller(); }
  std::string console_row(int row) { return sysop::console().row_text(row); }
};

TEST_F(KeyInputTest, EchoAndTheKeyThatComesBack) {
  struct Case {
    std::string key;
    std::string read_key_gives;
    std::string echoed;
    std::string ask_choice_gives;
  };
  const std::vector<Case> cases = {
      {"a", "a", "a", "A"},
      {"Z", "Z", "Z", "Z"},
      {" ", " ", " ", " "},
      {"\x7f", "\x7f", "\x7f", "\x7f"},
      {"\r", "\r", "", ""},
      {"\b", "\b", "", "\b"},
      {"\t", "\t", "", "\t"},
      {"\x1b", "\x1b", "", "\x1b"},
      {"\xE1", "\xE1", "", "\xE1"},
      {std::string("\0H", 2), std::string("\0H", 2), "", std::string(1, '\0')},
      // put_text drops a lone backtick, and the key is lost with it.
      {"`", "", "", ""},
  };
  remote();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    keys_.push(c.key);
    EXPECT_EQ(term::read_key(), c.read_key_gives);
    EXPECT_EQ(caller_received(), c.echoed);

    keys_.push(c.key);
    EXPECT_EQ(term::ask_choice(), c.ask_choice_gives);
    EXPECT_EQ(caller_received(), kPrompt + c.echoed + "\r\n");
    EXPECT_EQ(term::input_state().ChatState, term::Chat::NoPrompt);
  }
}

// The echo of a key goes out as the key is read, before whatever the door does with it; the rest
// waits for the door's next wait.
TEST_F(KeyInputTest, TheEchoReachesTheCallerBeforeTheDoorWaitsAgain) {
  const int caller = remote_fd();
  caller_types("c");
  EXPECT_EQ(term::ask_choice(), "C");
  const auto sent_so_far = [caller] {
    char buffer[256];
    const ssize_t n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  EXPECT_EQ(sent_so_far(), kPrompt + std::string("c"));
  EXPECT_EQ(sent_so_far(), "");
  EXPECT_EQ(caller_received(), "\r\n");
}

TEST_F(KeyInputTest, TheCallersCharacterWinsOverALocalKeyInTheSamePass) {
  remote();
  ScriptedKeys script([this](const std::string& bytes) { caller_types(bytes); });
  sysop::keyboard().attach(&script);
  script.add({{"x", "y"}, {"w", ""}});

  EXPECT_EQ(term::read_key(), "y");
  EXPECT_EQ(caller_received(), "y");
  // The local x is gone: the next key is the one typed after it.
  EXPECT_EQ(term::read_key(), "w");
  sysop::keyboard().detach(&script);
}

TEST_F(KeyInputTest, AskYesNoReadsUntilYesNoOrEnter) {
  struct Case {
    std::vector<std::string> keys;
    std::string answer;
    std::string echoed;
  };
  const std::vector<Case> cases = {
      {{"y"}, "Y", "y\r\n"},
      {{"N"}, "N", "N\r\n"},
      {{"\r"}, "Y", "\r\n"},
      {{"x", "n"}, "N", "xn\r\n"},
      // Ctrl-T is an ordinary key here: no chat starts.
      {{"\x14", "q", "Y"}, "Y", "qY\r\n"},
  };
  remote();
  for (const Case& c : cases) {
    for (const std::string& key : c.keys) keys_.push(key);
    EXPECT_EQ(term::ask_yes_no(), c.answer);
    EXPECT_EQ(caller_received(), c.echoed);
    EXPECT_TRUE(keys_.empty());
    EXPECT_EQ(term::input_state().ChatState, term::Chat::NoPrompt);
  }
}

TEST_F(KeyInputTest, PressAnyKeyTakesAnyKeyCtrlTIncluded) {
  remote();
  keys_.push("\x14");
  term::press_any_key();
  EXPECT_EQ(caller_received(), std::string(20, ' ') +
                                   "\x1b[0;31;40m<\x1b[1;34;40mPress any key to continue"
                                   "\x1b[0;31;40m>\x1b[0;37;40m" +
                                   std::string(33, '\b') + "\r\n");
  EXPECT_TRUE(keys_.empty());
}

TEST_F(KeyInputTest, CtrlTFromTheCallerAtAMenuPromptIsAKey) {
  remote();
  caller_types("\x14");
  EXPECT_EQ(term::ask_choice(), "\x14");
  EXPECT_EQ(caller_received(), std::string(kPrompt) + "\r\n");
}

TEST_F(KeyInputTest, SysopChatOnBothSides) {
  remote();
  ScriptedKeys script([this](const std::string& bytes) { caller_types(bytes); });
  sysop::keyboard().attach(&script);
  script.add({
      {"\x14", ""},  // the sysop breaks in
      {"h", ""},
      {"\b", ""},
      {"H", ""},
      {"", "i"},     // the caller answers
      {"", "\x14"},  // the caller's Ctrl-T does not end the chat
      {"\r", ""},
      {"\x14", ""},  // the sysop's second Ctrl-T ends it
  });

  EXPECT_EQ(term::ask_choice(), "?");
  sysop::keyboard().detach(&script);
  EXPECT_EQ(term::input_state().ChatState, term::Chat::NoPrompt);

  const std::string red = "\x1b[1;31;40m";
  const std::string green = "\x1b[1;32;40m";
  const std::string block = "\xDE\b";
  EXPECT_EQ(caller_received(),
            std::string(kPrompt) +
                "\r\n\r\n\x1b[1;37;40m     \x1b[1;37;40mSYSOP enters your mind!!\r\n\r\n" +  //
                red + block +                    // Ctrl-T
                red + "h" + block +              //
                red + block + " \b\b" + block +  // BS
                red + "H" + block +              //
                green + "i" + block +            //
                green + block +                  // ^T
                red + block + " \r\n" + block +  // Enter
                "\r\n");                         // the end

  // The node's screen: prompt on row 2, the banner in white on row 4, the chat from row 6.
  EXPECT_EQ(console_row(4).substr(0, 29), "     SYSOP enters your mind!!");
  EXPECT_EQ(sysop::console().cell(4, 6).fg, 15);
  EXPECT_EQ(console_row(6).substr(0, 3), "Hi ");
  EXPECT_EQ(sysop::console().cell(6, 1).fg, 12);
  EXPECT_EQ(sysop::console().cell(6, 2).fg, 10);
  // The half block stood at the start of the line the Enter began; the ask_choice line end
  // moved on from there.
  EXPECT_EQ(sysop::console().cell(7, 1).ch, 0xDE);
}

TEST_F(KeyInputTest, ChatMarginsStartNewLines) {
  // A space from column 60 on, anything at column 78 or beyond, and Enter start a new line.
  struct Case {
    int column;  // where the key is typed
    std::string key;
    bool new_line;
  };
  const std::vector<Case> cases = {
      {58, " ", false}, {59, " ", true}, {59, "a", false},
      {76, "a", false}, {77, "a", true}, {10, "\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    sysop::console().reset();
    term::input_state().ChatState = term::Chat::InProgress;
    sysop::console().set_cursor(5, c.column);
    keys_.push(c.key);
    keys_.push("\x14");
    EXPECT_EQ(term::read_key(), "?");
    EXPECT_EQ(sysop::console().row() == 6 && sysop::console().col() == 1, c.new_line);
  }
}

TEST_F(KeyInputTest, IdleCallerIsPutOutAfterMoreThan120Seconds) {
  struct Case {
    std::vector<TimedKeys::Step> keys;  // seconds since the previous key, and the key
    bool hung_up;
  };
  const std::vector<Case> cases = {
      {{{119, "a"}}, false},
      {{{120, "a"}}, false},
      {{{121, "a"}}, true},
      // In a chat every key starts a new allowance.
      {{{0, "\x14"}, {100, "h"}, {120, "i"}, {120, "\x14"}}, false},
      {{{0, "\x14"}, {100, "h"}, {121, "\x14"}}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    line::serial_reset();
    if (caller_fd_ >= 0) close(caller_fd_);
    remote();
    door::reset_tick();
    door::time_left() = {100, 0};
    // Half a minute before midnight: the time of day falls back to 0 during the wait.
    clock_.set_time_of_day(86400 - 30);
    door::hold_tick();
    door::release_tick();
    term::input_state() = term::InputState{};

    TimedKeys timed(c.keys);
    sysop::keyboard().attach(&timed);
    bool hung_up = false;
    try {
      term::ask_choice();
    } catch (const door::ProgramEnd&) {
      hung_up = true;
    }
    sysop::keyboard().detach(&timed);
    EXPECT_EQ(hung_up, c.hung_up);
    // The caller is told why the line goes, in a line of its own after the prompt.
    const std::string received = caller_received();
    if (hung_up && c.keys.size() == 1) {
      EXPECT_EQ(received, std::string(kPrompt) +
                              "\x1b[1;37;40m\r\n\r\nYou pressed no key for two minutes: the visit "
                              "ends.\r\n");
    }
  }
}

TEST_F(KeyInputTest, StatusBarOnRow25WithoutScrolling) {
  remote();
  door::visit().VisitActive = true;
  door::visit().RealName = "Robert Smith";
  gamedata::players().Caller.name = "`4Bob";
  sysop::console().set_colours(14, 4);
  sysop::console().write_text("old text");

  term::draw_status_bar();

  EXPECT_EQ(caller_received(), "\x1b[0;37;40m\x1b[2J\x1b[1;1H");
  const std::string bar = std::string("     ") + "Bob             " + "\xB3 " +
                          "Robert Smith          " + " \xB3 " + "^T = Chat" + std::string(19, ' ') +
                          "    ";
  ASSERT_EQ(bar.size(), 80u);
  EXPECT_EQ(console_row(25), bar);
  struct Field {
    int first, last, fg;
  };
  for (const Field f : {Field{1, 5, 12}, Field{6, 21, 10}, Field{22, 23, 0}, Field{24, 45, 10},
                        Field{46, 48, 0}, Field{49, 76, 14}, Field{77, 80, 12}}) {
    for (int col = f.first; col <= f.last; ++col) {
      SCOPED_TRACE(col);
      EXPECT_EQ(sysop::console().cell(25, col).fg, f.fg);
      EXPECT_EQ(sysop::console().cell(25, col).bg, 1);
    }
  }
  // Filling column 80 scrolled nothing: the text area is the cleared one.
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(console_row(row), std::string(80, ' '));
  EXPECT_EQ(sysop::console().row(), 1);
  EXPECT_EQ(sysop::console().col(), 1);
  EXPECT_EQ(sysop::console().fg(), 7);
  EXPECT_EQ(sysop::console().bg(), 0);
}

TEST_F(KeyInputTest, StatusBarBeforeTheVisitOnlyClears) {
  remote();
  term::draw_status_bar();
  EXPECT_EQ(caller_received(), "\x1b[0;37;40m\x1b[2J");
  EXPECT_EQ(console_row(25), std::string(80, ' '));
}

}  // namespace
