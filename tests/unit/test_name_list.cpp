#include <cstring>
#include <fstream>
#include <vector>

#include "door_test.h"
#include "gamedata/name_list.h"
#include "term/text_output.h"

namespace {

class NameListTest : public GameFolderTest {
 protected:
  void SetUp() override {
    GameFolderTest::SetUp();
    connect_caller();
  }

  static void write(const char* file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // PLAYERS.DAT with one plain record per name.
  static void players_file(const std::vector<std::string>& names) {
    std::string bytes;
    for (const std::string& name : names) {
      std::string record(240, ' ');
      record.replace(0, name.size(), name);
      record[55] = '|';
      bytes += record;
    }
    write("PLAYERS.DAT", bytes);
  }
  static std::string question(const std::string& candidate) {
    return term::convert_codes("`7  Do you mean `%" + candidate + "`$ (Y/N)`7? `4");
  }
};

TEST_F(NameListTest, FindGameNameTakesTheFirstWholeLineThatMatches) {
  struct Case {
    const char* list;
    const char* real_name;
    const char* character;
  };
  const Case cases[] = {
      {"Joe Smith~Hero\r\n", "JOE SMITH", "Hero"},
      {"  Joe Smith  ~  Sir Hero  \r\n", "joe smith", "Sir Hero"},
      {"Ann~Red\r\nJoe~First\r\nJoe~Second\r\n", "Joe", "First"},
      {"no tilde here\r\n~Joe\r\nJoe~Hero", "Joe", "Hero"},
      {"~Hero\r\n", "", ""},
      {"Smith, Joe~Hero\r\n", "Smith, Joe", "Hero"},
      {"Joe~ABCDEFGHIJKLMNOPQRS\r\n", "Joe", "ABCDEFGHIJKLMNOPQRS"},
      {"Joe~\r\n", "Joe", ""},
      {"Joey~Hero\r\n", "Joe", ""},
      {"J\xf6~Hero\r\n", "J\xd6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    write("NAMELIST.DAT", c.list);
    door::visit().RealName = c.real_name;
    EXPECT_EQ(gamedata::find_game_name(), c.character);
  }
}

TEST_F(NameListTest, SearchOffersEveryPresentPlayerInFileOrder) {
  players_file({"Anna", "Hero", "Zero"});
  write("NAMELIST.DAT", "a~Hero\r\nb~Nero\r\nc~Anna\r\nd~ Zero \r\n");
  keys_.push("N");
  keys_.push("y");
  EXPECT_EQ(gamedata::search_player_name("ero"), "ZERO");
  EXPECT_EQ(gamedata::players().RecipientNumber, 3);
  const std::string seen = caller_received();
  std::size_t hero = seen.find(question("HERO"));
  std::size_t zero = seen.find(question("ZERO"));
  ASSERT_NE(hero, std::string::npos);
  ASSERT_NE(zero, std::string::npos);
  EXPECT_LT(hero, zero);
  EXPECT_EQ(seen.find("NERO"), std::string::npos);  // not in the player file
  EXPECT_EQ(seen.find("ANNA"), std::string::npos);  // does not contain ERO
  EXPECT_EQ(seen.substr(seen.size() - 2), "\r\n");
}

TEST_F(NameListTest, SearchCases) {
  struct Case {
    const char* list;
    const char* typed;
    const char* answer;  // the one key given to the question, if one comes
    const char* result;
    int recipient;
  };
  const Case cases[] = {
      // Enter accepts.
      {"a~Hero\r\n", "HER", "\r", "HERO", 1},
      // Nobody accepted.
      {"a~Hero\r\n", "her", "N", "", 0},
      // A colour code is not typed, and is shown and returned in the upper-cased name.
      {"a~`4Red\r\n", "red", "Y", "`4RED", 2},
      // The name list's name is cut to the 15 characters of the player file.
      {"a~ABCDEFGHIJKLMNOPQ\r\n", "abc", "Y", "ABCDEFGHIJKLMNO", 3},
      // A typed blank at the end still matches at the end of a name.
      {"a~Hero\r\n", "ero ", "Y", "HERO", 1},
      // A blank line is passed over.
      {"\r\n   \r\na~Hero\r\n", "hero", "Y", "HERO", 1},
      // A quoted item runs past a comma; what follows its closing quote is dropped.
      {"\"Smith, Joe~Hero\" junk\r\n", "hero", "Y", "HERO", 1},
      // Several items on a line.
      {"a~Nobody,b~Hero\r\n", "hero", "Y", "HERO", 1},
  };
  players_file({"Hero", "`4Red", "ABCDEFGHIJKLMNO"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    write("NAMELIST.DAT", c.list);
    keys_.push(c.answer);
    gamedata::players().RecipientNumber = 0;
    EXPECT_EQ(gamedata::search_player_name(c.typed), c.result);
    EXPECT_TRUE(keys_.empty());
    EXPECT_EQ(gamedata::players().RecipientNumber, c.recipient);
    caller_received();
  }
}

TEST_F(NameListTest, ItemWithoutTildeStopsTheProgramAfterTwoSeconds) {
  const char* broken[] = {
      "Smith, Joe~Hero\r\n",  // the part in front of the comma is an item of its own
      "a~Zed\r\njust text\r\n", "a~Zed,\r\n", "a~Zed,,b~Hero\r\n"};
  players_file({"Hero"});
  for (const char* list : broken) {
    SCOPED_TRACE(list);
    write("NAMELIST.DAT", list);
    clock_.set_time_of_day(100.0);
    EXPECT_THROW(gamedata::search_player_name("hero"), door::ProgramEnd);
    EXPECT_EQ(caller_received(),
              term::convert_codes("Error in the NameList.Dat file! Inform Sysop.\r\n"));
    EXPECT_GE(clock_.seconds_since_midnight(), 102.0);
    EXPECT_LT(clock_.seconds_since_midnight(), 102.1);
  }
}

// Filler lines up to `size` bytes in all (the last one padded to fit).
std::string filled_to(std::string list, std::size_t size, const char* end = "\r\n") {
  while (list.size() + 64 < size) list += std::string("Reader~Nobody") + end;
  const std::size_t pad = size - list.size() - std::strlen(end) - 2;
  return list + "P~" + std::string(pad, 'p') + end;
}

TEST_F(NameListTest, SearchOverManyReadsKeepsFileOrderUpToABrokenItem) {
  players_file({"Hero", "Zero"});
  // Offers before the first 64 KiB read ends, across its end (the CR last in it, the LF first in
  // the next) and after it, then a line without "~".
  std::string list = filled_to("a~Hero\r\n", 65536 - 7);
  list += "b~Zero\r\n";
  ASSERT_EQ(list[65535], '\r');
  list = filled_to(list, 140000, "\r") + "c~hero\rjust text\r\nd~Hero\r\n";
  write("NAMELIST.DAT", list);
  for (int i = 0; i < 3; ++i) keys_.push("N");
  EXPECT_THROW(gamedata::search_player_name("ero"), door::ProgramEnd);
  EXPECT_EQ(caller_received(),
            question("HERO") + "N\r\n" + question("ZERO") + "N\r\n" + question("HERO") + "N\r\n" +
                term::convert_codes("Error in the NameList.Dat file! Inform Sysop.\r\n"));
}

TEST_F(NameListTest, FindGameNameOverManyReads) {
  struct Case {
    std::size_t at;  // where the caller's line begins
    const char* end;
  };
  // The line across the first read's end, right after it, and in a later read; CR-only ends.
  const Case cases[] = {{65536 - 5, "\r\n"}, {65536, "\r"}, {65536 + 3, "\n"}, {200000, "\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    write("NAMELIST.DAT", filled_to("Caller 1x~Wrong\r\n", c.at, c.end) + "  caller 1 ~ Hero 1 " +
                              c.end + "Caller 1~Second" + c.end);
    door::visit().RealName = "Caller 1";
    EXPECT_EQ(gamedata::find_game_name(), "Hero 1");
  }
}

TEST_F(NameListTest, PauseEndsWhenTheWholeSecondsOfTheDayDifferByN) {
  struct Case {
    double start;
    int n;
    double end_at_least;
    double end_before;
  };
  const Case cases[] = {
      {12.4, 2, 14.0, 14.1},  // the start is taken to the nearest whole second
      {12.6, 2, 15.0, 15.1},
      {50.0, 0, 50.0, 50.01},
      {86399.7, 3, 0.0, 0.4},  // across midnight the difference is large at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    clock_.set_time_of_day(c.start);
    gamedata::pause_seconds(c.n);
    EXPECT_GE(clock_.seconds_since_midnight(), c.end_at_least);
    EXPECT_LT(clock_.seconds_since_midnight(), c.end_before);
  }
}

TEST_F(NameListTest, PauseRunsTheTickUnlessAskedNotTo) {
  for (bool run_tick : {true, false}) {
    SCOPED_TRACE(run_tick);
    door::reset_tick();
    door::time_left() = {10, 0};
    door::hold_tick();
    door::release_tick();
    clock_.set_time_of_day(20.0);
    gamedata::pause_seconds(3, run_tick);
    EXPECT_EQ(door::time_left().seconds == 0, !run_tick);
  }
}

}  // namespace
