// The castle as a caller sees it: the menu, the stats screen, the shops, the quest, the news, and
// a long visit; each checked in the files afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../emulator.h"
#include "test_castle_visit.h"

namespace {

using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::trimmed;
using castle_e2e::Visit;
namespace k = castle_e2e;
using namespace std::chrono_literals;

const std::string kBox = "\xE2\x94\x80";  // the single horizontal line as UTF-8

TEST(CastleMenu, GoLeavesSavingTheRecordAndTheTime) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter();
  visit.leave();

  const gamedata::PlayerRecord stored = visit.record("Gandalf");
  EXPECT_EQ(stored.flags[12], '+');
  EXPECT_EQ(stored.money_on_hand, "1000");
  const auto time_left = visit.game().read("TimeLeft.1");
  ASSERT_TRUE(time_left.has_value());
  EXPECT_NE(time_left->find("\r\n"), std::string::npos);
}

// Every location as the caller sees it: its screen names each key it tests, it fits a screen of
// 24 rows, and the way back leads to the castle menu.
TEST(CastleMenu, EveryLocationNamesItsKeysAndLeadsBack) {
  struct Place {
    const char* way;  // keys from the castle menu
    const char* title;
    std::vector<const char*> keys;
    const char* back;  // keys back to the castle menu
  };
  const Place places[] = {
      {"", k::kMenu, {"C", "R", "L", "T", "S", "V", "G"}, ""},
      {"r", k::kBank, {"D", "W", "T", "V", "G"}, "g"},
      {"c", k::kCourtyard, {"C", "D", "T", "V", "G"}, "g"},
      {"cc", k::kWeaponDealer, {"B", "S", "V", "G"}, "gg"},
      {"ccb", k::kWeaponList, {"1", "2", "3", "4", "5", "A"}, "agg"},
      {"cd", k::kArmourDealer, {"B", "S", "V", "G"}, "gg"},
      {"cdb", k::kArmourList, {"1", "2", "3", "4", "5", "A"}, "agg"},
      {"l", k::kLibrary, {"O", "R", "S", "V", "G"}, "g"},
      {"t", k::kTower, {"V", "G"}, "g"},
  };
  Visit visit(castle_game(caller_with("1000")));
  visit.enter();
  for (const Place& place : places) {
    if (*place.way) {
      visit.door().send(place.way);
      ASSERT_TRUE(visit.at(place.title)) << place.title;
    }
    visit.door().drain_for(50ms);
    const e2e::Screen screen = visit.door().caller_screen();
    for (const char* key : place.keys) {
      EXPECT_TRUE(screen.contains(std::string("[") + key + "]")) << place.title << ": " << key;
    }
    castle_e2e::expect_fits_24_rows(visit.door(), place.title);
    if (*place.back) {
      visit.door().send(place.back);
      ASSERT_TRUE(visit.at(k::kMenu)) << "back from " << place.title;
    }
  }
  // Lower-case keys, Enter alone and an unknown key: the menu is drawn again.
  ASSERT_TRUE(visit.step("\r", k::kMenu));
  ASSERT_TRUE(visit.step("z", k::kMenu));
  visit.leave();
}

// The node's console on a sysop's terminal of 80x24, the default of most terminals: every
// location is drawn there whole as the caller sees it, and the status bar takes row 24 whenever
// the castle leaves that row empty (the stats screen with a Heat Bomb puts its pause line there).
TEST(CastleMenu, EveryLocationIsDrawnWholeOnATerminalOf24Rows) {
  gamedata::PlayerRecord me = caller_with("1000");
  me.flags[3] = 'X';  // a Heat Bomb: the stats screen's pause line on row 24
  Visit visit(castle_game(me));
  visit.enter_with(e2e::Launch{.args = {"N1"}, .pty = true, .pty_rows = 24});
  struct Place {
    const char* way;    // keys from the castle menu
    const char* title;  // what the caller is shown
    const char* back;   // keys back to the castle menu
  };
  const Place places[] = {
      {"", k::kMenu, ""},      {"r", k::kBank, "g"},  {"c", k::kCourtyard, "g"},
      {"l", k::kLibrary, "g"}, {"t", k::kTower, "g"}, {"v", k::kPause, " "},
  };
  int text_on_row_24 = 0;
  for (const Place& place : places) {
    if (*place.way) {
      visit.door().send(place.way);
      ASSERT_TRUE(visit.expect(place.title)) << place.title;
    }
    visit.door().drain_for(100ms);
    const e2e::Screen caller = visit.door().caller_screen();
    e2e::Screen sysop(24, 80);
    sysop.feed_utf8(visit.door().terminal());
    for (int row = 1; row <= 23; ++row)
      EXPECT_EQ(sysop.row(row), caller.row(row)) << place.title << ", row " << row;
    if (caller.row(24).empty()) {
      EXPECT_EQ(sysop.row(24).find("Gandalf"), 5u) << place.title << ": " << sysop.row(24);
      EXPECT_NE(sysop.row(24).find("John Smith"), std::string::npos) << place.title;
      EXPECT_EQ(sysop.cell(24, 6).bg, 1) << place.title;
    } else {
      EXPECT_EQ(sysop.row(24), caller.row(24)) << place.title;
      ++text_on_row_24;
    }
    if (*place.back) {
      visit.door().send(place.back);
      ASSERT_TRUE(visit.at(k::kMenu)) << "back from " << place.title;
    }
  }
  EXPECT_EQ(text_on_row_24, 1) << "the stats screen's pause line";
  EXPECT_EQ(visit.door().terminal().find("smaller than"), std::string::npos);
  visit.leave();
}

// A newcomer's first run: scripts/run-demo.sh in a terminal of 80x24 plays the demo game there,
// the castle drawn (it used to stop and ask for a larger terminal).
TEST(Demo, PlaysInATerminalOf80x24) {
  VOCAST_SKIP_UNDER_EMULATOR("the script builds and runs a door of this machine's own");
  e2e::GameFolder scratch;  // the demo's copy goes here, and goes with it
  const std::string build = std::filesystem::path(VOCAST_BINARY).parent_path().string();
  e2e::Door demo(scratch, {.args = {std::string(VOCAST_SOURCE_DIR) + "/scripts/run-demo.sh"},
                           .caller = false,
                           .pty = true,
                           .pty_rows = 24,
                           .env = {"VOCAST_BUILD=" + build, "TMPDIR=" + scratch.path().string()},
                           .program = "bash"});
  ASSERT_TRUE(demo.wait_for_terminal(k::kPause, 120s)) << demo.terminal();
  demo.type_sysop(" ");
  ASSERT_TRUE(demo.wait_for_terminal(k::kPrompt)) << demo.terminal();
  e2e::Screen shown(24, 80);
  shown.feed_utf8(demo.terminal());
  EXPECT_TRUE(shown.contains(k::kMenu)) << shown.text();
  demo.type_sysop("G");
  EXPECT_EQ(demo.wait_exit(), 0) << demo.terminal();
  EXPECT_NE(demo.terminal().find("The demo game played in"), std::string::npos) << demo.terminal();
  EXPECT_EQ(demo.terminal().find("needs a terminal"), std::string::npos) << demo.terminal();
}

struct StatsCase {
  const char* name;
  const char* sex;
  char heat_bomb_flag;
  const char* gender;
};

class StatsScreen : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatsScreen, ShowsTheCharacterSheetLineByLine) {
  const StatsCase& c = GetParam();
  gamedata::PlayerRecord me = caller_with("1000");
  me.sex = c.sex;
  me.flags[3] = c.heat_bomb_flag;
  me.weapon = "`4Poison Dagger";
  me.weapon_power = "7";
  Visit visit(castle_game(me));
  visit.enter();
  ASSERT_TRUE(visit.step("v", k::kPause));
  visit.door().drain_for(100ms);

  const e2e::Screen screen = visit.door().caller_screen();
  std::string rule;
  for (int i = 0; i < 76; ++i) rule += kBox;
  const std::vector<std::string> expected = {
      "",
      rule,
      std::string(25, ' ') + "Your Stats",
      rule,
      "",
      "         Name: Gandalf",
      std::string("       Gender: ") + c.gender,
      "   Hit Points: 50 / 60",
      "   Experience: 1234",
      "   Reputation: Stranger (5)",
      "    Alignment: 10",
      "     Charisma: 12",
      "     Strenght: 15",
      "    Endurance: 14",
      "Money on Hand: 1000",
      "Money in Bank: 5000",
      "       Weapon: Poison Dagger",
      "       Armour: None",
      "Forest Fights: 20",
      "Player Fights: 3",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(screen.row(static_cast<int>(i) + 1), expected[i]) << "row " << i + 1;
  }
  const bool bomb = c.heat_bomb_flag != ' ';
  EXPECT_EQ(screen.row(21), bomb ? std::string(17, ' ') + "You have a Heat Bomb!" : "");
  EXPECT_EQ(screen.row(22), "");
  EXPECT_EQ(screen.row(23), bomb ? "" : std::string(20, ' ') + "<" + k::kPause + ">");
  if (bomb) {
    EXPECT_EQ(screen.row(24), std::string(20, ' ') + "<" + k::kPause + ">");
  }
  castle_e2e::expect_fits_24_rows(visit.door(), "the stats screen");
  // The labels in dark grey, the values in light red, the weapon in its own colour.
  EXPECT_EQ(screen.cell(6, 10).fg, 8);
  EXPECT_EQ(screen.cell(6, 16).fg, 12);
  EXPECT_EQ(screen.cell(17, 16).fg, 4);
  EXPECT_EQ(screen.cell(2, 1).fg, 8);

  // A key returns to the castle menu.
  ASSERT_TRUE(visit.step(" ", k::kMenu));
  visit.leave();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheHeatBomb, StatsScreen,
                         ::testing::Values(StatsCase{"NoBomb", "M", ' ', "Male"},
                                           StatsCase{"BombAndLowerCaseF", "f", 'X', "Female"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Buying from a list, leaving, and selling back in a second visit.
struct ShopCase {
  const char* name;
  const char* dealer_key;
  const char* dealer_title;
  const char* list_title;
  const char* on_hand;
  const char* item_key;
  const char* other_key;  // a key that buys nothing there (too dear, or no item)
  std::string gamedata::PlayerRecord::*item;
  std::string gamedata::PlayerRecord::*power;
  const char* bought;
  const char* bought_power;
  const char* left_after_buying;
  const char* offer;  // the sale offer for it
  const char* already_have;
  const char* left_after_selling;
  const char* no_item_power;
  bool here_you_go;
};

class ShopRoundTrip : public ::testing::TestWithParam<ShopCase> {};

TEST_P(ShopRoundTrip, BuysRefusesASecondAndSellsBack) {
  const ShopCase& c = GetParam();
  Visit first(castle_game(caller_with(c.on_hand)));
  first.enter();
  ASSERT_TRUE(first.step("c", k::kCourtyard));
  ASSERT_TRUE(first.step(c.dealer_key, c.dealer_title));
  ASSERT_TRUE(first.expect(k::kPrompt));
  ASSERT_TRUE(first.step("b", c.list_title));
  ASSERT_TRUE(first.expect(std::string("You have :\x1b[1;33;40m$") + c.on_hand));
  ASSERT_TRUE(first.expect(k::kPrompt));
  // A key that buys nothing draws the list again.
  ASSERT_TRUE(first.step(c.other_key, c.list_title));
  ASSERT_TRUE(first.expect(std::string("You have :\x1b[1;33;40m$") + c.on_hand));
  ASSERT_TRUE(first.expect(k::kPrompt));
  const std::size_t before = first.mark();
  first.door().send(c.item_key);
  if (c.here_you_go) {
    ASSERT_TRUE(first.expect("Here you go"));
    ASSERT_TRUE(first.expect(k::kPause));
    first.door().send(" ");
  }
  ASSERT_TRUE(first.expect(c.dealer_title));
  EXPECT_EQ(first.absent_since(before, "Here you go"), !c.here_you_go);
  ASSERT_TRUE(first.expect(k::kPrompt));
  ASSERT_TRUE(first.step("g", k::kCourtyard));
  ASSERT_TRUE(first.step("g", k::kMenu));
  first.leave();
  gamedata::PlayerRecord stored = first.record("Gandalf");
  EXPECT_EQ(trimmed(stored.*c.item), c.bought);
  EXPECT_EQ(stored.*c.power, c.bought_power);
  EXPECT_EQ(stored.money_on_hand, c.left_after_buying);

  Visit second(castle_game(stored));
  second.enter();
  ASSERT_TRUE(second.step("c", k::kCourtyard));
  ASSERT_TRUE(second.step(c.dealer_key, c.dealer_title));
  ASSERT_TRUE(second.step("b", c.list_title));
  ASSERT_TRUE(second.expect(c.already_have));
  ASSERT_TRUE(second.step(" ", c.dealer_title));
  ASSERT_TRUE(second.expect(k::kPrompt));
  ASSERT_TRUE(second.step("s", c.offer));
  ASSERT_TRUE(second.step("y", c.dealer_title));
  ASSERT_TRUE(second.step("g", k::kCourtyard));
  ASSERT_TRUE(second.step("g", k::kMenu));
  second.leave();
  stored = second.record("Gandalf");
  EXPECT_EQ(trimmed(stored.*c.item), "None");
  EXPECT_EQ(stored.*c.power, c.no_item_power);
  EXPECT_EQ(stored.money_on_hand, c.left_after_selling);
}

INSTANTIATE_TEST_SUITE_P(
    WeaponAndArmour, ShopRoundTrip,
    ::testing::Values(ShopCase{"BastardSword", "c", k::kWeaponDealer, k::kWeaponList, "2500", "2",
                               "5", &gamedata::PlayerRecord::weapon,
                               &gamedata::PlayerRecord::weapon_power, "Bastard Sword", "9", "500",
                               "I'll pay \x1b[1;33;40m$175", "But you already have a weapon", "675",
                               "2", true},
                      ShopCase{"StoneSkin", "d", k::kArmourDealer, k::kArmourList, "23000", "5",
                               "7", &gamedata::PlayerRecord::armour,
                               &gamedata::PlayerRecord::armour_power, "StoneSkin", "13", "778",
                               "I'll pay \x1b[1;33;40m$300", "But you already have an armour",
                               "1078", "1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Courtyard, TheCloakedManSellsTheKeyAndRefusesAnEmptyPurse) {
  Visit visit(castle_game(caller_with("150")));
  visit.enter();
  ASSERT_TRUE(visit.step("c", k::kCourtyard));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("t", "It costs you only"));
  ASSERT_TRUE(visit.step("y", "Great! Here you are"));
  ASSERT_TRUE(visit.step(" ", k::kCourtyard));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("t", "It costs you only"));
  ASSERT_TRUE(visit.step("\r", "Come back when u got the money"));
  ASSERT_TRUE(visit.step(" ", k::kCourtyard));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("t", "It costs you only"));
  ASSERT_TRUE(visit.step("n", "Well it's your own fault..."));
  ASSERT_TRUE(visit.step(" ", k::kCourtyard));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "50");
}

// The quest: the locked box, the Key, the button, the door in the tower, and Vorne's offer.
struct QuestCase {
  const char* name;
  const char* on_hand;  // the Key costs 100 of it
  const char* answer;
  const char* reply;     // what follows the answer
  const char* lands_in;  // the location drawn after the last key
  bool visit_ends;
  const char* left;  // money on hand stored afterwards
  const char* weapon;
  const char* weapon_power;
};

class Quest : public ::testing::TestWithParam<QuestCase> {};

TEST_P(Quest, FromTheKeyToVornesOffer) {
  const QuestCase& c = GetParam();
  gamedata::PlayerRecord me = caller_with(c.on_hand);
  me.weapon = "Lance`8<`9glow`8>";
  me.weapon_power = "15";
  Visit visit(castle_game(me));
  visit.enter();

  // Before the button the tower has no door, and O there opens nothing.
  ASSERT_TRUE(visit.step("t", k::kTower));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  std::size_t before = visit.mark();
  ASSERT_TRUE(visit.step("o", k::kTower));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  EXPECT_TRUE(visit.absent_since(before, "magical door"));
  ASSERT_TRUE(visit.step("g", k::kMenu));

  // Without the Key the box is locked.
  ASSERT_TRUE(visit.step("l", k::kLibrary));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("o", "It's locked! Maybe you should find the key"));
  ASSERT_TRUE(visit.step(" ", k::kLibrary));
  ASSERT_TRUE(visit.step("g", k::kMenu));

  ASSERT_TRUE(visit.step("c", k::kCourtyard));
  ASSERT_TRUE(visit.step("t", "It costs you only"));
  ASSERT_TRUE(visit.step("y", "Great! Here you are"));
  ASSERT_TRUE(visit.step(" ", k::kCourtyard));
  ASSERT_TRUE(visit.step("g", k::kMenu));

  ASSERT_TRUE(visit.step("l", k::kLibrary));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("o", "There is a button in the box. Do you wish to push it?"));
  ASSERT_TRUE(visit.step("y", " You push the button...."));
  ASSERT_TRUE(visit.step(" ", "You hear a strange noise from the Tower.."));
  ASSERT_TRUE(visit.step(" ", k::kLibrary));
  ASSERT_TRUE(visit.step("g", k::kMenu));

  ASSERT_TRUE(visit.step("t", k::kTower));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  visit.door().drain_for(100ms);
  {
    const e2e::Screen screen = visit.door().caller_screen();
    EXPECT_EQ(screen.find("There is a magical door, flying around."), std::make_pair(6, 27));
    EXPECT_EQ(screen.find("[O]pen the magical door"), std::make_pair(9, 11));
    EXPECT_EQ(screen.find("Enter Your Choice:"), std::make_pair(12, 3));
  }
  ASSERT_TRUE(visit.step("o", "You open the magical door and jump in....."));
  ASSERT_TRUE(visit.step(" ", "look in his face....."));
  ASSERT_TRUE(visit.step(" ", "Who are you?!!"));
  ASSERT_TRUE(visit.expect("(\x1b[1;34;40mY\x1b[0;37;40m/\x1b[1;34;40mn\x1b[0;37;40m)"));
  visit.door().drain_for(100ms);
  {
    const e2e::Screen screen = visit.door().caller_screen();
    const char* const speech[] = {
        "'Who are you?!!' you ask in panic....",
        "         'HaHa! You don't know who I am?\?!!HeHe'",
        "      'well...I'm called Vorne Axehandler and this is my home'",
        "  'So..Gandalf Why DID you come here?..to buy something?",
        "      DO I LOOK LIKE A MERCHANT?? Hmm..well actually i have this",
        "      wand, which i should have sold a long time ago...interested?",
        "     It's called the Wand of Zapping and it's a very powerful weapon",
        "     I can give it to you for $100000....'(Y/n)",
    };
    const auto first = screen.find(speech[0]);
    ASSERT_TRUE(first.has_value());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(screen.row(first->first + i), speech[i]);
  }
  ASSERT_TRUE(visit.step(c.answer, c.reply));
  if (std::string(c.answer) == "n") {
    ASSERT_TRUE(visit.step(" ", "SPLATS!"));
  }
  visit.door().send(" ");
  if (c.visit_ends) {
    EXPECT_EQ(visit.door().wait_exit(), 0);
  } else {
    ASSERT_TRUE(visit.at(c.lands_in));
    if (std::string(c.lands_in) == k::kTower) {
      // The door stays after the refusal.
      ASSERT_TRUE(visit.step("g", k::kMenu));
      ASSERT_TRUE(visit.step("t", "There is a magical door, flying around."));
      ASSERT_TRUE(visit.step("g", k::kMenu));
    }
    visit.leave();
  }
  const gamedata::PlayerRecord stored = visit.record("Gandalf");
  EXPECT_EQ(stored.money_on_hand, c.left);
  EXPECT_EQ(trimmed(stored.weapon), c.weapon);
  EXPECT_EQ(stored.weapon_power, c.weapon_power);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Quest,
    ::testing::Values(QuestCase{"WandBoughtWithExactly100000", "100100", "y",
                                "in the Town of Vornhelm", "", true, "0", "Wand of Zapping", "83"},
                      QuestCase{"RefusalFallsIntoTheMainHall", "100100", "n", "GET OUT OF HERE!",
                                k::kMenu, false, "100000", "Lance`8<`9glow`8>", "15"},
                      QuestCase{"TooLittleMoneyBackInTheTower", "99999", "\r",
                                "Come back when you have the money!", k::kTower, false, "99899",
                                "Lance`8<`9glow`8>", "15"}),
    [](const auto& info) { return std::string(info.param.name); });

// The daily news from the castle menu's S.
struct NewsCase {
  const char* name;
  const char* answer;
  std::string typed;
  bool written;
  std::string said = "Hello";  // the line as stored
};

class Announcement : public ::testing::TestWithParam<NewsCase> {};

TEST_P(Announcement, WritesTheTwoLinesOrNothing) {
  const NewsCase& c = GetParam();
  Visit visit(castle_game(caller_with("1000")));
  visit.enter();
  ASSERT_TRUE(visit.step("s", "Do you wish to make an announcement in the daily news?"));
  visit.door().send(c.answer);
  if (std::string(c.answer) != "n") {
    ASSERT_TRUE(visit.expect("What would you like to say?"));
    ASSERT_TRUE(visit.expect(k::kLineCursor));
    visit.door().send(c.typed);
  }
  ASSERT_TRUE(visit.at(k::kMenu));
  visit.leave();

  const auto news = visit.game().read("NEWS.ASC");
  if (!c.written) {
    EXPECT_FALSE(news.has_value());
    return;
  }
  ASSERT_TRUE(news.has_value());
  const std::string line = "\xC4";
  auto lines = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  };
  const std::string separator = std::string(25, ' ') + "`8" + lines(3) + "`7" + lines(4) + "`%" +
                                lines(7) + "`7" + lines(3) + "`8" + lines(4);
  EXPECT_EQ(*news, "`7\"`8" + c.said + "`7\" `8says`# Gandalf\r\n" + separator + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Announcement,
    ::testing::Values(NewsCase{"Hello", "y", "Hello\r", true},
                      NewsCase{"EnterAnswersYes", "\r", "Hello\r", true},
                      NewsCase{"No", "n", "", false},
                      NewsCase{"OneCharacterDropped", "y", "H\r", false},
                      // A paste keeps the line's 73 characters; the rest
                      // of it is dropped up to its Enter.
                      NewsCase{"PasteLongerThanTheLine", "y", std::string(1000, 'x') + "\r", true,
                               std::string(73, 'x')},
                      // One read, edited as if typed.
                      NewsCase{"BackspacesInOneRead", "y", "Hellx\bo\r", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The memory the door holds, in kB, from /proc/<pid>/status.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The memory is judged in the plain build only (see e2e::kMemoryIsTheDoors); under a sanitizer the
// moves are still played and checked, with the sanitizer's quarantine in full.
TEST(LongVisit, ThousandsOfMovesInConstantMemory) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter();
  // One round: eight moves through five locations and back, with a redraw of the menu.
  const std::string round = "cglgtgrgz";
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      visit.door().send(round);
      ASSERT_TRUE(visit.expect(k::kBank));
      ASSERT_TRUE(visit.expect(k::kMenu));
      ASSERT_TRUE(visit.expect(k::kMenu));
      ASSERT_TRUE(visit.expect(k::kPrompt));
    }
  };
  rounds(50);
  const long rss_warm = status_kb(visit.door().pid(), "VmRSS");
  const long hwm_warm = status_kb(visit.door().pid(), "VmHWM");
  ASSERT_GT(rss_warm, 0);
  rounds(400);  // 3600 moves more
  const long rss_after = status_kb(visit.door().pid(), "VmRSS");
  const long hwm_after = status_kb(visit.door().pid(), "VmHWM");
  if (e2e::kMemoryIsTheDoors) {
    EXPECT_LE(rss_after - rss_warm, 256) << "VmRSS " << rss_warm << " -> " << rss_after << " kB";
    EXPECT_LE(hwm_after - hwm_warm, 256) << "VmHWM " << hwm_warm << " -> " << hwm_after << " kB";
  }
  visit.leave();
}

// A caller who sends without pause at a line prompt and never presses Enter: the time limit still
// ends the visit, and the door's memory stays where it was.
//
// What the door holds for a caller's bytes is bounded, and all of it is in use before the first
// MiB has been sent: the received characters (line::FdLine::kInputLimit, 64 KiB, in a string that
// reaches twice that before its front is dropped), one read's 4 KiB and its filtered copy, the
// gathered output (kGatherLimit, 32 KiB, and one send), and the line's 73 characters: some 180
// KiB in all. Even if every one of those buffers were given back and taken again at new pages
// after the first MiB, the door would grow by less than 256 kB; a door that keeps anything per
// byte received grows by far more over the tens of MiB sent here (the plain build grows by 0 to
// 32 kB). The bound, 512 kB, is that worst case twice over. It holds in the plain build only (see
// e2e::kMemoryIsTheDoors): under a sanitizer or an emulator the visit is played and its end
// checked the same.
TEST(CallerStream, WithoutEnterTheTimeLimitStillEndsTheVisitInFlatMemory) {
  e2e::GameSpec spec = castle_game(caller_with("1000"));
  // 1:08 left once read: the time is up some 9 seconds after the start.
  spec.time_left = std::make_pair(1, 10);
  Visit visit(spec);
  visit.enter();
  ASSERT_TRUE(visit.step("s", "Do you wish to make an announcement in the daily news?"));
  visit.door().send("y");
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  const pid_t pid = visit.door().pid();

  // The memory is measured from the first MiB on: by then the line is full and the line's
  // reader holds what it ever holds.
  const std::string chunk(4096, 'a');
  const auto until = std::chrono::steady_clock::now() + 40s;
  long rss_before = -1, rss_most = -1;
  std::size_t sent = 0;
  std::optional<int> status;
  while (!(status = visit.door().wait_exit(1ms)) && std::chrono::steady_clock::now() < until) {
    visit.door().send(chunk);
    sent += chunk.size();
    const long rss = status_kb(pid, "VmRSS");
    // Up to the end of the visit: the end's saves and writes take memory of their own. A sample
    // taken once the door said the time is up (read after the sample) may be of the end.
    visit.door().drain_for(0ms);
    if (visit.door().received().find("Your time is up") != std::string::npos) continue;
    if (sent == (1u << 20)) rss_before = rss_most = rss;
    if (rss_before > 0) rss_most = std::max(rss_most, rss);
  }
  ASSERT_GT(rss_before, 0) << "the door ended before a MiB was sent";
  EXPECT_EQ(status, 0) << "still on after " << sent << " bytes";
  EXPECT_TRUE(visit.expect("Your time is up, man!"));
  if (e2e::kMemoryIsTheDoors) {
    EXPECT_LE(rss_most - rss_before, 512)
        << "VmRSS " << rss_before << " -> " << rss_most << " kB over " << sent << " bytes";
  }
  // The line took its 73 characters, and no more reached the caller's screen.
  EXPECT_EQ(visit.door().received().find(std::string(74, 'a')), std::string::npos);
  EXPECT_NE(visit.door().received().find(std::string(73, 'a')), std::string::npos);
}

}  // namespace
