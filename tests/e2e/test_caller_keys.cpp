// The keys of today's callers as the boards pass them on: the erase key (Backspace sends 8 from
// DOS-era clients, 127 from Linux telnet, PuTTY and SyncTERM), the letters of a UTF-8 terminal
// beside a CP437 one's, and the sequences of the arrow keys. And the door's side of a node: one
// door per node, the idle caller told, the sysop's cap on the time, a drop file that counts in
// seconds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part, from); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// The daily news line the castle stored for `typed` (the castle menu's S), or nothing. The line
// input's block cursor is `cursor` as the caller receives it.
std::optional<std::string> announce(k::Visit& visit, const std::string& typed,
                                    const std::string& cursor = k::kLineCursor) {
  if (!visit.step("s", "Do you wish to make an announcement in the daily news?")) return {};
  visit.door().send("y");
  if (!visit.expect("What would you like to say?") || !visit.expect(cursor)) return {};
  visit.door().send(typed);
  if (!visit.at(k::kMenu)) return {};
  visit.leave();
  const std::optional<std::string> news = visit.game().read("NEWS.ASC");
  if (!news) return {};
  const std::string start = "`7\"`8";
  const std::size_t end = news->find("`7\" `8says");
  if (!news->starts_with(start) || end == std::string::npos) return {};
  return news->substr(start.size(), end - start.size());
}

// What a deposit of `typed` leaves on hand, from 1000.
std::optional<std::string> deposit(k::Visit& visit, const std::string& typed) {
  if (!visit.step("r", k::kBank) || !visit.expect(k::kPrompt)) return {};
  if (!visit.step("d", "Deposit ?") || !visit.expect(k::kLineCursor)) return {};
  visit.door().send(typed);
  if (!visit.at(k::kBank) || !visit.step("g", k::kMenu)) return {};
  visit.leave();
  return visit.record("Gandalf").money_on_hand;
}

// --- The erase key -----------------------------------------------------------------------------

struct EraseCase {
  const char* name;
  const char* setting;  // vocast.ini's erase line, or nothing: the default
  char key;             // what the caller's Backspace sends
  const char* on_hand;  // after "5", the key, "3" at the deposit prompt
  const char* said;     // the news line after "ab", the key, "c"
};

class EraseKey : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseKey, AtAMoneyPromptAndATextPrompt) {
  const EraseCase& c = GetParam();
  e2e::GameSpec spec = k::castle_game(k::caller_with("1000"));
  if (c.setting) spec.files["vocast.ini"] = std::string("erase = ") + c.setting + "\n";
  {
    k::Visit visit(spec);
    visit.enter();
    EXPECT_EQ(deposit(visit, std::string("5") + c.key + "3\r"), c.on_hand);
  }
  k::Visit visit(spec);
  visit.enter();
  EXPECT_EQ(announce(visit, std::string("ab") + c.key + "c\r"), c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EraseKey,
    ::testing::Values(
        // The default is for today's callers: either key erases.
        EraseCase{"DefaultDelete", nullptr, '\x7f', "997", "ac"},
        EraseCase{"DefaultBackspace", nullptr, '\b', "997", "ac"},
        // erase = 8 is the DOS-era door's: 127 is a character like any other ("5\x7f3" counts 5).
        EraseCase{"OnlyBackspaceKeeps127", "8", '\x7f', "995",
                  "ab\x7f"
                  "c"},
        EraseCase{"OnlyBackspaceErases", "8", '\b', "997", "ac"},
        // erase = 127: character 8 is then no key at all.
        EraseCase{"OnlyDeleteErases", "127", '\x7f', "997", "ac"},
        EraseCase{"OnlyDeleteIgnores8", "127", '\b', "947", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Letters of both kinds of terminal ---------------------------------------------------------

// A board that converts the door's output for its UTF-8 callers passes their keys on raw: "Café"
// from a UTF-8 terminal is c3 a9 at the end, from a CP437 terminal 82. Either is stored as the
// CP437 é, on a CP437 node and on a UTF-8 one.
TEST(CallerLetters, UtfEightAndCp437CallersStoreTheSameText) {
  struct Case {
    const char* name;
    const char* charset;
    std::string typed;
  };
  for (const Case& c : {Case{"utf8 caller, cp437 node", "cp437", "Caf\xc3\xa9 \xc3\x84\r"},
                        Case{"cp437 caller, cp437 node", "cp437", "Caf\x82 \x8e\r"},
                        Case{"cp437 caller, utf8 node", "utf8", "Caf\x82 \x8e\r"},
                        Case{"utf8 caller, utf8 node", "utf8", "Caf\xc3\xa9 \xc3\x84\r"}}) {
    SCOPED_TRACE(c.name);
    e2e::GameSpec spec = k::castle_game(k::caller_with("1000"));
    spec.files["vocast.ini"] = std::string("charset = ") + c.charset + "\n";
    k::Visit visit(spec);
    visit.enter();
    const std::string cursor = std::string(c.charset) == "utf8" ? "\u2590\b" : k::kLineCursor;
    EXPECT_EQ(announce(visit, c.typed, cursor), "Caf\x82 \x8e");
  }
}

// --- Key sequences -----------------------------------------------------------------------------

// An arrow key or a function key at the castle menu is one key: the menu is drawn once more, not
// once for every byte of the sequence, and no byte of it is taken for a choice.
TEST(CallerKeySequences, OneKeyAtTheMenuAndInALine) {
  for (const std::string& keys : {std::string("\x1b[A"), std::string("\x1bOA"),
                                  std::string("\x1b[1;5D"), std::string("\x1b[15~")}) {
    SCOPED_TRACE(keys.substr(1));
    k::Visit visit(k::castle_game(k::caller_with("1000")));
    visit.enter();
    const std::size_t from = visit.mark();
    visit.door().send(keys);
    ASSERT_TRUE(visit.at(k::kMenu));
    visit.door().drain_for(300ms);
    EXPECT_EQ(count_of(visit.door().received(), k::kMenu, from), 1u);
    // In a line, the sequence adds nothing: 1, Left, 2 deposits 12.
    EXPECT_EQ(deposit(visit, "1" + keys + "2\r"), "988");
  }
}

// --- One door per node -------------------------------------------------------------------------

// Two callers of one listener both started on node 1: the second door refuses through the error
// path (the caller reads the error code, the log names the process in play), writes nothing of
// the node's, and the first visit plays on to its end; then the node is free again. The lock file
// holds a longer line of an earlier holder's: the holder named is the one in play, exactly.
TEST(NodeInPlay, SecondDoorRefusesAndNamesTheHolder) {
  k::Visit first(k::castle_game(k::caller_with("1000")));
  first.game().write("NodeLock.1", "pid 987654321 on " + std::string(80, 'h') + "\r\n");
  first.enter();
  const auto time_left = first.game().read("TimeLeft.1");

  e2e::Door second(first.game(), {.args = {"N1"}});
  EXPECT_TRUE(second.wait_for("ERROR code:"));
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.received().find("alku"), std::string::npos);
  EXPECT_EQ(first.game().read("TimeLeft.1"), time_left);
  const std::string log = first.game().read("vocast.log").value_or("");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_NE(log.find("node 1 is in play: pid " + std::to_string(first.door().pid()) + " on " +
                     host + " holds it"),
            std::string::npos)
      << log;

  EXPECT_EQ(deposit(first, "100\r"), "900");
  k::Visit again(k::castle_game(k::caller_with("1000")));
  again.enter();
  again.leave();
}

// --- The idle caller ---------------------------------------------------------------------------

TEST(IdleCaller, IsToldBeforeTheLineGoes) {
  e2e::GameSpec spec = k::castle_game(k::caller_with("1000"));
  k::Visit visit(spec);
  visit.enter_with(e2e::Launch{.args = {"N1"}, .faketime = "+0 x40"});
  EXPECT_TRUE(visit.expect("You pressed no key for two minutes: the visit ends.\r\n", 30s));
  EXPECT_EQ(visit.door().wait_exit(30s), 0);
  const std::string log = visit.game().read("vocast.log").value_or("");
  EXPECT_NE(log.find("the caller was idle too long"), std::string::npos) << log;
}

// --- The time -----------------------------------------------------------------------------------

// A board without a time limit of its own writes 546 minutes for everyone: max_minutes gives the
// visit the sysop's limit (the time is up within its minute), and the time the cap held back is
// handed back with what is left (546 minutes and 30 seconds, less the minute played).
TEST(CastleTime, MaxMinutesCapsTheBoardsTime) {
  e2e::GameSpec spec = k::castle_game(k::caller_with("1000"));
  spec.drop.minutes = 546;
  spec.files["vocast.ini"] = "time_source = drop\nmax_minutes = 1\n";
  k::Visit visit(spec);
  visit.enter_with(e2e::Launch{.args = {"N1"}, .faketime = "+0 x20"});
  EXPECT_TRUE(visit.expect("Your time is up, man!", 30s));
  EXPECT_EQ(visit.door().wait_exit(30s), 0);
  const std::string written = visit.game().read("TimeLeft.1").value_or("");
  EXPECT_TRUE(std::regex_match(written, std::regex(" 546 \r\n 2\\d \r\n"))) << written;
}

// WWIV writes seconds on DOOR32.SYS line 9: with drop_time = seconds, 15180 is 253 minutes.
TEST(CastleTime, DropTimeInSeconds) {
  e2e::GameSpec spec = k::castle_game(k::caller_with("1000"));
  spec.drop.minutes = 15180;
  spec.files["vocast.ini"] = "time_source = drop\ndrop_time = seconds\n";
  k::Visit visit(spec);
  visit.enter();
  visit.leave();
  const std::string written = visit.game().read("TimeLeft.1").value_or("");
  EXPECT_TRUE(std::regex_match(written, std::regex(" 25[23] \r\n \\d+ \r\n"))) << written;
}

}  // namespace
