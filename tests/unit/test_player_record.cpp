#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../lock_holder.h"
#include "door_test.h"
#include "gamedata/player_record.h"
#include "gamedata/transfer_journal.h"

namespace {

using gamedata::PlayerRecord;
using gamedata::players;

// A 240-byte record laid out by hand from the positions of the file format (counted from 1).
class RawRecord {
 public:
  // Starting from 240 blanks, a field not put here, such as experience at 65, reads as empty. The
  // defaults matter to later sums: 500 on hand and 1000 in the bank.
  explicit RawRecord(std::string_view name) : bytes_(240, ' ') {
    put(1, name);
    put(16, "500");                   // money_on_hand
    put(24, "1000");                  // money_in_bank
    put(32, "M");                     // sex
    put(37, "...........  ......|");  // flags, the bar at 56
    put(57, "20");                    // hit_points
    put(73, "3");                     // level
    put(85, "10");                    // forest_fights
    put(87, "2");                     // player_fights
    put(149, "None");                 // weapon
    put(168, "None");                 // armour
    put(187, "2");                    // weapon_power
    put(195, "1");                    // armour_power
  }
  // Overwrites only as many bytes as the text has, so a shorter text leaves the tail of the old
  // one: "1" put at 16 over "500" gives "100". Pad with blanks to clear a field. The text must end
  // by position 240, or the record grows and shifts those after it.
  RawRecord& put(int position, std::string_view text) {
    bytes_.replace(static_cast<std::size_t>(position - 1), text.size(), text);
    return *this;
  }
  // Takes a char because a NUL passed to put() as a literal would become an empty view and change
  // nothing.
  RawRecord& first_byte(char c) {
    bytes_[0] = c;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class PlayerRecordTest : public GameFolderTest {
 protected:
  void SetUp() override { GameFolderTest::SetUp(); }

  static void write_file(const std::string& bytes) { ::write_file("PLAYERS.DAT", bytes); }
  static void write_records(std::initializer_list<RawRecord> records, std::string tail = "") {
    std::string bytes;
    for (const RawRecord& r : records) bytes += r.bytes();
    write_file(bytes + tail);
  }
  static std::string file_bytes() { return ::file_bytes("PLAYERS.DAT"); }
  static std::string stored(int number, int position, int width) {
    return file_bytes().substr(static_cast<std::size_t>((number - 1) * 240 + position - 1),
                               static_cast<std::size_t>(width));
  }
  // Another node rewrites part of a stored record.
  static void other_node_writes(int number, int position, std::string_view text) {
    std::string bytes = file_bytes();
    bytes.replace(static_cast<std::size_t>((number - 1) * 240 + position - 1), text.size(), text);
    write_file(bytes);
  }
  void load(std::string_view name) {
    gamedata::load_caller(name);
    door::visit().PlayerLoaded = true;
  }
};

// The field texts show what parsing trims: "7 " is read as "7" and opaque_a loses its blank at the
// end, but leading and inner blanks stay, and weapon, armour and opaque_tail keep their full
// width.
TEST_F(PlayerRecordTest, RoundTripGivesBackEveryFieldAndTheUninterpretedBytes) {
  RawRecord hero("Hero");
  hero.put(16, "12345678")
      .put(24, "-1234567")
      .put(32, "f")
      .put(33, "\xb3 x")  // opaque_a with a blank inside and one after
      .put(37, "abc*efghijkl+nopqrs|")
      .put(57, "-5")
      .put(65, "99999999")
      .put(73, "12")
      .put(75, "03-07-1997")
      .put(85, "7 ")
      .put(87, "1")
      .put(88, "42 ")
      .put(91, " lead  \x01x")
      .put(101, "\xfe\xfe  \xfe")
      .put(109, "-3")
      .put(117, "8")
      .put(125, "30")
      .put(133, "11")
      .put(141, "12")
      .put(149, "Bastard Sword")
      .put(168, "StoneSkin          ")
      .put(187, "9")
      .put(195, "13")
      .put(203, "tail with  inner blanks and \xdb bytes ");
  // A neighbour on each side makes a read or write at a wrong offset show up in the comparison of
  // the whole file.
  write_records({RawRecord("Anna"), hero, RawRecord("Bert")});
  const std::string before = file_bytes();

  ASSERT_TRUE(gamedata::find_player("Hero"));
  const PlayerRecord& r = players().OtherPlayer;
  EXPECT_EQ(players().OtherNumber, 2);
  const std::pair<const std::string*, std::string> fields[] = {
      {&r.name, "Hero"},
      {&r.money_on_hand, "12345678"},
      {&r.money_in_bank, "-1234567"},
      {&r.sex, "f"},
      {&r.opaque_a, "\xb3 x"},
      {&r.flags, "abc*efghijkl+nopqrs|"},
      {&r.hit_points, "-5"},
      {&r.experience, "99999999"},
      {&r.level, "12"},
      {&r.date_stamp, "03-07-1997"},
      {&r.forest_fights, "7"},
      {&r.player_fights, "1"},
      {&r.kills, "42"},
      {&r.opaque_b, " lead  \x01x"},
      {&r.opaque_c, "\xfe\xfe  \xfe"},
      {&r.alignment, "-3"},
      {&r.charisma, "8"},
      {&r.max_hit_points, "30"},
      {&r.strength, "11"},
      {&r.endurance, "12"},
      {&r.weapon, "Bastard Sword      "},
      {&r.armour, "StoneSkin          "},
      {&r.weapon_power, "9"},
      {&r.armour_power, "13"},
      {&r.opaque_tail, "tail with  inner blanks and \xdb bytes "},
  };
  for (const auto& [field, expected] : fields) EXPECT_EQ(*field, expected);

  // The name given only finds the record, whatever its case. The name written comes from the
  // record itself, or "Hero" would now be stored as "hero".
  gamedata::store_player("hero", r, r.level);
  EXPECT_EQ(file_bytes(), before);
}

// Position 56 and the last two bytes are not carried through from the file: the stray "x" and "zz"
// are replaced. The weapon is cut at 19 characters, and the armour right behind it at 168 must
// stay intact.
TEST_F(PlayerRecordTest, WritingSetsTheBarAndTheLastTwoBlanksAndCutsLongTexts) {
  write_records({RawRecord("Hero").put(56, "x").put(239, "zz")});
  ASSERT_TRUE(gamedata::find_player("Hero"));
  PlayerRecord r = players().OtherPlayer;
  r.weapon = "A Sword With A Very Long Name";
  gamedata::store_player("Hero", r, r.level);
  EXPECT_EQ(stored(1, 56, 1), "|");
  EXPECT_EQ(stored(1, 239, 2), "  ");
  EXPECT_EQ(stored(1, 149, 19), "A Sword With A Very");
  EXPECT_EQ(stored(1, 168, 19), "None               ");
  EXPECT_EQ(file_bytes().size(), 240u);
}

// Text may be cut, but a number that lost a digit would be another amount. Nine digits in the
// eight-character bank field therefore raise an error before anything reaches the file.
TEST_F(PlayerRecordTest, NumberTooLongForItsFieldIsRefusedNotCut) {
  write_records({RawRecord("Hero")});
  const std::string before = file_bytes();
  ASSERT_TRUE(gamedata::find_player("Hero"));
  PlayerRecord r = players().OtherPlayer;
  r.money_in_bank = "123456789";
  EXPECT_THROW(gamedata::store_player("Hero", r, r.level), host::RuntimeError);
  EXPECT_EQ(file_bytes(), before);
  EXPECT_STREQ(gamedata::overlong_number(r), "money_in_bank");
}

TEST_F(PlayerRecordTest, NamesMatchIgnoringCaseOfLettersOnly) {
  // Record 1 keeps its leading blank as part of the name, record 3 has a blank name, and record 4
  // holds a byte beyond ASCII, whose case is not folded.
  write_records({RawRecord(" Hero"), RawRecord("Hero"), RawRecord(""), RawRecord("M\xe4ric")});
  struct Case {
    const char* search;
    bool found;
    int number;
  };
  const Case cases[] = {
      {"HERO", true, 2},
      {"hero", true, 2},
      {" Hero", true, 1},
      {"Hero ", false, 0},
      {"", false, 3},  // the blank name matches, but an empty name is never
                       // found
      {"M\xc4RIC", false, 0},
      {"m\xe4RIC", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.search)));
    EXPECT_EQ(gamedata::find_player(c.search), c.found);
    EXPECT_EQ(players().OtherNumber, c.number);
    // The blank search reports failure and still leaves number 3 with that record's contents, so
    // an empty OtherPlayer is expected only where no record matched.
    if (c.number == 0) {
      EXPECT_EQ(players().OtherPlayer, PlayerRecord{});
    }
  }
}

// A failed search must not leave the previous player behind, or a caller that ignores the result
// would act on Hero's data.
TEST_F(PlayerRecordTest, FindEmptiesOtherPlayerFirst) {
  write_records({RawRecord("Hero")});
  ASSERT_TRUE(gamedata::find_player("Hero"));
  EXPECT_FALSE(gamedata::find_player("Nobody"));
  EXPECT_EQ(players().OtherPlayer, PlayerRecord{});
}

// The cases mark both edges of the range: 0x20 and 0x80 may begin a record, while 0x1f and 0x81
// end the list, even with whole records after them.
TEST_F(PlayerRecordTest, FirstByteOutsideTheRangeEndsTheList) {
  struct Case {
    char first;
    bool hides;
  };
  const Case cases[] = {{'\0', true},   {'\xc8', true}, {'\x1f', true},
                        {'\x81', true}, {' ', false},   {'\x80', false}};
  for (const Case& c : cases) {
    // The cast through unsigned char prints 0xc8 as 200, not as a negative number where char is
    // signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.first)));
    write_records({RawRecord("Anna"), RawRecord("Zed").first_byte(c.first), RawRecord("Hero")});
    const std::string before = file_bytes();
    EXPECT_EQ(gamedata::find_player("Hero"), !c.hides);

    // Put over "500", the "1" gives "100", which differs from the stored amount, so a store that
    // reaches Hero must change the file.
    PlayerRecord changed = gamedata::parse_record(RawRecord("Hero").put(16, "1").bytes());
    // Storing stops at the same end of list as searching: a hidden Hero is neither rewritten nor
    // added again.
    gamedata::store_player("Hero", changed, "3");
    EXPECT_EQ(file_bytes() == before, c.hides);
    if (c.hides) {
      // For the caller a missing record ends the program instead of returning false, and the visit
      // must not be left marked as loaded.
      EXPECT_THROW(gamedata::load_caller("Hero"), door::ProgramEnd);
      EXPECT_FALSE(door::visit().PlayerLoaded);
    }
  }
}

TEST_F(PlayerRecordTest, TwoRecordsWithOneNameOnlyTheFirstIsUsed) {
  // The blanks after the digits wipe out the default "500"; without them the amounts would be 100
  // and 200.
  write_records({RawRecord("Hero").put(16, "1     "), RawRecord("HERO").put(16, "2     ")});
  ASSERT_TRUE(gamedata::find_player("hero"));
  EXPECT_EQ(players().OtherPlayer.money_on_hand, "1");
  EXPECT_EQ(players().OtherNumber, 1);
  PlayerRecord r = players().OtherPlayer;
  r.money_on_hand = "77";
  gamedata::store_player("hero", r, r.level);
  EXPECT_EQ(stored(1, 16, 8), "77      ");
  EXPECT_EQ(stored(2, 16, 8), "2       ");
}

// With limits of 30 and 3, "99" is read as 30 and "9" as 3. Negative, blank and unreadable counts
// become 0, and values within the limits stay as they are.
TEST_F(PlayerRecordTest, FightCountsAreClampedOnEveryRead) {
  struct Case {
    const char* forest;
    const char* player;
    const char* forest_read;
    const char* player_read;
  };
  const Case cases[] = {
      {"99", "9", "30", "3"}, {"-2", " ", "0", "0"},  {"  ", "0", "0", "0"},
      {"30", "3", "30", "3"}, {"12", "2", "12", "2"}, {"x", "-", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.forest) + "/" + c.player);
    write_records({RawRecord("Hero").put(85, c.forest).put(87, c.player)});
    ASSERT_TRUE(gamedata::find_player("Hero"));
    EXPECT_EQ(players().OtherPlayer.forest_fights, c.forest_read);
    EXPECT_EQ(players().OtherPlayer.player_fights, c.player_read);
  }
}

// Blanks, tabs and line feeds are skipped even between digits, so "- 0 1 0 0" is -100, but a
// carriage return stops the reading: "\r5" is 0. Reading ends at the first character that does not
// fit, and what came before counts: "1.2.3" is 1.2.
TEST(TextValue, ReadsDecimalTextAsTheFileFormatWritesIt) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"12", 12},
      {" 1 2 ", 12},
      {"\t-\n5", -5},
      {"+7", 7},
      {"3.25", 3.25},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {".5", 0.5},
      {"--5", 0},
      {"1e5", 1},
      {"\r5", 0},
      {"- 0 1 0 0", -100},
      {"00100", 100},
      {"5.", 5},
      {"1,000", 1},
      {"99999999", 99999999},
      {"0x1A", 0},  // no hexadecimal, nor an exponent
      {"1.5e-3", 1.5},
  };
  // EXPECT_DOUBLE_EQ allows a difference of a few last places; the loop below uses EXPECT_EQ
  // because there the result must be exactly the library's.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(gamedata::text_value(c.text), c.value) << c.text;
  // Every number is the double nearest to it, as the C library reads it: the short ones that are
  // worked out directly, at the edges of that way, and the long ones left to the library.
  for (const char* text :
       {"0.1", "0.3", "123456.789", "900719925474098", "900719925474099", "9007199254740993",
        "0.0000000000000000000001", "0.00000000000000000000001", "1.7976931348623157",
        "3.14159265358979323846", "12345678901234567890.5", "4.35"})
    EXPECT_EQ(gamedata::text_value(text), std::strtod(text, nullptr)) << text;
  // Beyond the range of a double: too large is infinite, too small 0.
  EXPECT_EQ(gamedata::text_value(std::string("1").append(400, '0')), HUGE_VAL);
  // The result may be a negative zero, which compares equal to 0.0.
  EXPECT_EQ(gamedata::text_value(std::string("-0.").append(400, '0').append("1")), 0.0);
}

// A half goes to the even side: 2.5 gives 2, 3.5 gives 4, and 99999999.5 gives 100000000, which no
// longer fits eight characters. Values beyond long long stop at its limits instead of overflowing
// in the conversion.
TEST(NearestWhole, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    long long whole;
  };
  const Case cases[] = {
      {2.5, 2},   {3.5, 4},          {-2.5, -2},         {-3.5, -4},
      {0.5, 0},   {-0.5, 0},         {2.4, 2},           {2.6, 3},
      {-2.6, -3}, {1e30, LLONG_MAX}, {-1e30, LLONG_MIN}, {99999999.5, 100000000},
  };
  for (const Case& c : cases) EXPECT_EQ(gamedata::nearest_whole(c.value), c.whole) << c.value;
  EXPECT_EQ(gamedata::whole_value(" 3.5"), 4);
  // 400 nines exceed a double and are read as infinity, which must also end at the upper limit.
  EXPECT_EQ(gamedata::whole_value(std::string(400, '9')), LLONG_MAX);
}

// Eight characters hold 99999999 but only -9999999, since the minus takes one place. LLONG_MIN is
// included because it has no positive counterpart in long long.
TEST(FitsField, CountsTheSignAmongTheCharacters) {
  struct Case {
    long long value;
    bool fits;
  };
  const Case cases[] = {{99999999, true},   {100000000, false}, {-9999999, true},
                        {-10000000, false}, {0, true},          {LLONG_MIN, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(gamedata::fits_field(c.value, gamedata::MoneyWidth), c.fits) << c.value;
    // A refused value must leave the field's old text untouched, so callers can go on with it.
    std::string field = "old";
    EXPECT_EQ(gamedata::set_whole_field(field, c.value, gamedata::MoneyWidth), c.fits);
    EXPECT_EQ(field, c.fits ? std::to_string(c.value) : "old");
  }
}

TEST_F(PlayerRecordTest, LoadTakesTheNameListsNameAndSavesItBack) {
  // The level field is two characters wide, so it holds "6." and the "5" falls into the date field
  // at 75. The level read is therefore 6.
  write_records({RawRecord("Anna"), RawRecord("Hero").put(32, "m").put(73, "6.5")});
  gamedata::load_caller("hero");
  const gamedata::Players& p = players();
  EXPECT_EQ(p.Caller.name, "hero");
  EXPECT_EQ(p.Caller.sex, "M");
  EXPECT_EQ(p.CallerLevel, 6);
  EXPECT_EQ(p.CallerNumber, 2);
  door::visit().PlayerLoaded = true;
  gamedata::save_caller();
  // The file held "Hero", so the save takes over the spelling used at load, along with the
  // upper-case sex and the level as a whole number.
  EXPECT_EQ(stored(2, 1, 15), "hero           ");
  EXPECT_EQ(stored(2, 32, 1), "M");
  EXPECT_EQ(stored(2, 73, 2), "6 ");
}

TEST_F(PlayerRecordTest, SaveWritesNegativeHitPointsAsZeroEvenBeforeTheLoad) {
  write_records({RawRecord("Hero")});
  // Calls load_caller directly, not load(), so that the mark is still missing at the first save.
  gamedata::load_caller("Hero");
  players().Caller.hit_points = "-5";
  gamedata::save_caller();  // not yet marked as loaded: nothing written
  EXPECT_EQ(players().Caller.hit_points, "0");
  EXPECT_EQ(stored(1, 57, 8), "20      ");
  door::visit().PlayerLoaded = true;
  gamedata::save_caller();
  EXPECT_EQ(stored(1, 57, 8), "0       ");
}

TEST_F(PlayerRecordTest, SaveOnOneNodeWritesTheRecordAsHeldInMemory) {
  // Texts the castle did not touch go back as they were stored, numbers included.
  write_records({RawRecord("Hero").put(16, "0100").put(73, "05").put(85, "99")});
  load("Hero");
  PlayerRecord& c = players().Caller;
  // Index 12 counts from 0 and the flags begin at 37, so this is file position 49, checked at the
  // end.
  c.flags[12] = '+';
  c.weapon = "Wand of Zapping";
  c.weapon_power = "83";
  c.money_in_bank = "900";
  // Copied before the save, so the comparison does not depend on what the save does to Caller.
  const PlayerRecord expected = c;
  gamedata::save_caller();
  // The level is the exception to going back unchanged: it is written from the number, so the
  // stored "05" becomes "5".
  EXPECT_EQ(file_bytes(), gamedata::build_record(expected, "5"));
  EXPECT_EQ(stored(1, 16, 8), "0100    ");
  EXPECT_EQ(stored(1, 85, 2), "30");
  EXPECT_EQ(stored(1, 49, 1), "+");
}

TEST_F(PlayerRecordTest, SaveKeepsWhatAnotherNodeChangedMeanwhile) {
  write_records({RawRecord("Anna"), RawRecord("Hero")});
  load("Hero");
  // The caller deposits 200 and buys a weapon in the castle...
  PlayerRecord& c = players().Caller;
  // Money is saved as a change, not as a total. The deposit is 1200 - 1000 = +200, so a bank
  // balance of 1050 found in the file becomes 1250; writing 1200 would lose Anna's 50.
  c.money_on_hand = "300";
  c.money_in_bank = "1200";
  c.weapon = "Lance";
  // ...while Anna's transfer of 50 reaches the caller's bank and the main game changes the
  // experience.
  other_node_writes(2, 24, "1050");
  other_node_writes(2, 65, "777");

  gamedata::save_caller();
  EXPECT_EQ(stored(2, 16, 8), "300     ");
  EXPECT_EQ(stored(2, 24, 8), "1250    ");
  // The caller did not change the experience, so the other node's value wins over the older one in
  // memory.
  EXPECT_EQ(stored(2, 65, 8), "777     ");
  EXPECT_EQ(stored(2, 149, 19), "Lance              ");
  // Memory takes the merged balance too, and the next save measures changes from there; otherwise
  // the 200 would be added again.
  EXPECT_EQ(players().Caller.money_in_bank, "1250");

  // A second save applies nothing twice; a later change of ours is applied once.
  gamedata::save_caller();
  EXPECT_EQ(stored(2, 24, 8), "1250    ");
  players().Caller.money_on_hand = "100";
  gamedata::save_caller();
  gamedata::save_caller();
  EXPECT_EQ(stored(2, 16, 8), "100     ");
  EXPECT_EQ(stored(2, 24, 8), "1250    ");
}

// A save looks first where the load found the record; when the main game has moved the records
// since (one deleted before it), the caller's record is found where it is now and nothing is
// written over the one that took its old place.
TEST_F(PlayerRecordTest, SaveFindsTheRecordWhereItIsNowAfterTheRecordsMoved) {
  write_records({RawRecord("Anna"), RawRecord("Bert"), RawRecord("Hero"), RawRecord("Zed")});
  load("Hero");
  players().Caller.money_on_hand = "300";
  gamedata::save_caller();
  EXPECT_EQ(stored(3, 16, 8), "300     ");

  // With Anna gone, Hero moves from number 3 to 2 and Zed takes number 3, the place the save
  // remembers.
  write_records({RawRecord("Bert"), RawRecord("Hero").put(16, "300"), RawRecord("Zed")});
  players().Caller.money_on_hand = "250";
  gamedata::save_caller();
  EXPECT_EQ(stored(2, 1, 4), "Hero");
  EXPECT_EQ(stored(2, 16, 8), "250     ");
  // Zed's untouched name and money prove that the remembered place is checked by name before it is
  // written.
  EXPECT_EQ(stored(3, 1, 4), "Zed ");
  EXPECT_EQ(stored(3, 16, 8), "500     ");
  EXPECT_EQ(file_bytes().size(), 3u * 240);
  // The next save goes to the new place at once.
  players().Caller.money_on_hand = "200";
  gamedata::save_caller();
  EXPECT_EQ(stored(2, 16, 8), "200     ");
  EXPECT_EQ(stored(3, 16, 8), "500     ");
}

TEST_F(PlayerRecordTest, SaveLeavesMoneyAloneWhenTheSumWouldNotFit) {
  write_records({RawRecord("Hero")});
  load("Hero");
  players().Caller.money_on_hand = "300";
  players().Caller.money_in_bank = "1200";
  // The pending +200 would make 100000190, nine digits in a field of eight.
  other_node_writes(1, 24, "99999990");
  gamedata::save_caller();
  // The withdrawal of 200 is held back together with the deposit; writing only one half would make
  // the money vanish.
  EXPECT_EQ(stored(1, 16, 8), "500     ");
  EXPECT_EQ(stored(1, 24, 8), "99999990");
  // The change stays pending: once there is room it is applied.
  other_node_writes(1, 24, "5000    ");
  gamedata::save_caller();
  EXPECT_EQ(stored(1, 16, 8), "300     ");
  EXPECT_EQ(stored(1, 24, 8), "5200    ");
}

// An item the caller carried when the record was loaded and then sold on another node (or
// replaced by the main game) is not brought back by the save; one this visit changed is ours.
TEST_F(PlayerRecordTest, SaveKeepsAnItemChangedElsewhereAndWritesOnlyItemsChangedHere) {
  write_records({RawRecord("Hero").put(149, "Wand of Zapping").put(187, "83")});
  load("Hero");
  other_node_writes(1, 149, "None           ");
  other_node_writes(1, 187, "2 ");
  other_node_writes(1, 16, "2525");
  gamedata::save_caller();
  EXPECT_EQ(stored(1, 149, 19), "None               ");
  EXPECT_EQ(stored(1, 187, 8), "2       ");
  EXPECT_EQ(stored(1, 16, 8), "2525    ");
  EXPECT_EQ(players().Caller.weapon_power, "2");

  // The caller buys armour here while the main game hands out a weapon: both stay.
  players().Caller.armour = "StoneSkin";
  players().Caller.armour_power = "13";
  other_node_writes(1, 149, "Club");
  other_node_writes(1, 187, "4");
  gamedata::save_caller();
  EXPECT_EQ(stored(1, 149, 19), "Club               ");
  EXPECT_EQ(stored(1, 187, 8), "4       ");
  EXPECT_EQ(stored(1, 168, 19), "StoneSkin          ");
  EXPECT_EQ(stored(1, 195, 8), "13      ");
}

// A name that no longer matches makes the save do nothing, without an error and without adding the
// caller again.
TEST_F(PlayerRecordTest, SaveWritesNothingWhenTheRecordIsGone) {
  write_records({RawRecord("Hero")});
  load("Hero");
  other_node_writes(1, 1, "Zed ");
  const std::string before = file_bytes();
  gamedata::save_caller();
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(PlayerRecordTest, FileWithAPartialLastRecordKeepsItsLength) {
  // The 100 bytes at the end carry a name but are no whole record: they cannot be found, and a
  // save must neither cut them off nor fill them up.
  write_records({RawRecord("Anna"), RawRecord("Hero")}, RawRecord("Tail").bytes().substr(0, 100));
  const std::size_t length = file_bytes().size();
  EXPECT_FALSE(gamedata::find_player("Tail"));
  load("Hero");
  players().Caller.money_on_hand = "1";
  gamedata::save_caller();
  EXPECT_EQ(file_bytes().size(), length);
  EXPECT_EQ(stored(2, 16, 8), "1       ");
  EXPECT_EQ(file_bytes().substr(480), RawRecord("Tail").bytes().substr(0, 100));
}

gamedata::TransferOrder order_to(std::string recipient, long long amount) {
  gamedata::TransferOrder order;
  order.node = 1;
  order.recipient = std::move(recipient);
  order.amount = amount;
  order.mail_text = "sent";
  return order;
}

TEST_F(PlayerRecordTest, TransferAddsToTheBalanceStoredAtTheMomentOfWriting) {
  write_records({RawRecord("Anna"), RawRecord("Hero").put(85, "99")});
  load("Anna");
  // Written after the load, so only a transfer that reads the balance afresh can arrive at 4100.
  other_node_writes(2, 24, "4000");
  EXPECT_EQ(gamedata::send_to_player(order_to("hero", 100)), gamedata::TransferResult::Sent);
  EXPECT_EQ(stored(1, 16, 8), "400     ");
  EXPECT_EQ(stored(2, 24, 8), "4100    ");
  EXPECT_EQ(stored(2, 85, 2), "30");  // the clamp is written back with the transfer
  EXPECT_EQ(players().OtherPlayer.money_in_bank, "4100");
  EXPECT_EQ(players().OtherNumber, 2);
  EXPECT_EQ(players().Caller.money_on_hand, "400");

  // Leaves room for exactly 49 more: adding 50 makes 100000000, nine digits, while 49 gives
  // 99999999.
  other_node_writes(2, 24, "99999950");
  const std::string before = file_bytes();
  struct Case {
    const char* name;
    long long amount;
    gamedata::TransferResult result;
  };
  // Anna has 400 left. An amount of 401 would not fit Hero's bank either, yet the answer is
  // NotEnoughMoney, so her money is judged first; that also keeps LLONG_MAX from overflowing the
  // sum.
  const Case refused[] = {{"Hero", 50, gamedata::TransferResult::WouldNotFit},
                          {"Hero", 401, gamedata::TransferResult::NotEnoughMoney},
                          {"Hero", LLONG_MAX, gamedata::TransferResult::NotEnoughMoney},
                          {"Nobody", 1, gamedata::TransferResult::NotFound},
                          {"", 1, gamedata::TransferResult::NotFound},
                          {"Hero", -1, gamedata::TransferResult::BadAmount}};
  for (const Case& c : refused) {
    EXPECT_EQ(gamedata::send_to_player(order_to(c.name, c.amount)), c.result) << c.name << c.amount;
    EXPECT_EQ(file_bytes(), before);
  }
  EXPECT_EQ(gamedata::send_to_player(order_to("Hero", 49)), gamedata::TransferResult::Sent);
  EXPECT_EQ(stored(2, 24, 8), "99999999");
  EXPECT_EQ(stored(1, 16, 8), "351     ");
}

// The mail line goes to the file of the record that gets the money, found by name under its
// lock. A record past 999 would share MAIL.999 with record 999: nothing is sent to it.
TEST_F(PlayerRecordTest, TransferMailGoesToTheRecordThatGetsTheMoneyAndNeverPast999) {
  struct Case {
    int place;  // of Hero's record
    gamedata::TransferResult result;
    const char* mail_file;
  };
  for (const Case c : {Case{3, gamedata::TransferResult::Sent, "MAIL.3"},
                       Case{999, gamedata::TransferResult::Sent, "MAIL.999"},
                       Case{1000, gamedata::TransferResult::SharedMailFile, nullptr}}) {
    SCOPED_TRACE(c.place);
    std::string bytes = RawRecord("Anna").bytes();
    for (int i = 2; i < c.place; ++i) bytes += RawRecord("Filler" + std::to_string(i)).bytes();
    write_file(bytes + RawRecord("Hero").bytes());
    std::filesystem::remove("MAIL.3");
    std::filesystem::remove("MAIL.999");
    players() = gamedata::Players{};
    load("Anna");
    // The name search's number is out of date: the mail does not follow it.
    players().RecipientNumber = 2;
    const std::string before = file_bytes();
    EXPECT_EQ(gamedata::send_to_player(order_to("Hero", 100)), c.result);
    EXPECT_FALSE(std::filesystem::exists("MAIL.2"));
    if (c.mail_file) {
      EXPECT_EQ(stored(c.place, 24, 8), "1100    ");
      EXPECT_EQ(::file_bytes(c.mail_file), "sent\r\n");
    } else {
      EXPECT_EQ(file_bytes(), before);
      EXPECT_FALSE(std::filesystem::exists("MAIL.999"));
      EXPECT_EQ(players().Caller.money_on_hand, "500");
    }
  }
}

// Another process holds the lock on the recipient's record while it rewrites the balance; the
// transfer must wait for it and add to what it wrote.
TEST_F(PlayerRecordTest, TransferWaitsForTheRecordLockOfAnotherProcess) {
  write_records({RawRecord("Anna"), RawRecord("Hero")});
  load("Anna");
  LockHolder other_node("PLAYERS.DAT", {.start = 240, .length = 240},
                        [](const LockHolder::Held& held) {
                          char record[240];
                          if (pread(held.fd(), record, 240, 240) != 240) return 1;
                          usleep(300'000);
                          std::memcpy(record + 23, "5000    ", 8);
                          return pwrite(held.fd(), record, 240, 240) == 240 ? 0 : 1;
                        });
  ASSERT_TRUE(other_node.holding());
  EXPECT_EQ(gamedata::send_to_player(order_to("Hero", 100)), gamedata::TransferResult::Sent);
  EXPECT_EQ(other_node.wait(), 0);
  EXPECT_EQ(stored(2, 24, 8), "5100    ");
}

// Whether another process holds a lock on record `number` (from 1) of the file open at `fd`.
bool record_locked(int fd, int number) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = (number - 1) * 240;
  lock.l_len = 240;
  return fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A transfer that waits for one of its records holds none of the others meanwhile (on a busy
// board the waits would chain from node to node); when a record it let go is taken while it
// waited, it still gets both, in their order.
TEST_F(PlayerRecordTest, ATransferWaitingForOneRecordHoldsNoOther) {
  write_records({RawRecord("Anna"), RawRecord("Hero")});
  load("Anna");
  LockHolder other_node("PLAYERS.DAT", {.start = 240, .length = 240},
                        [](const LockHolder::Held& held) {
                          usleep(300'000);
                          if (record_locked(held.fd(), 1)) return 1;
                          // Takes Anna's record itself, then lets go of Hero's: the transfer
                          // gets Hero's and finds Anna's taken.
                          struct flock lock {};
                          lock.l_type = F_WRLCK;
                          lock.l_whence = SEEK_SET;
                          lock.l_len = 240;
                          if (fcntl(held.fd(), F_SETLK, &lock) != 0) return 2;
                          lock.l_type = F_UNLCK;
                          lock.l_start = 240;
                          if (fcntl(held.fd(), F_SETLK, &lock) != 0) return 3;
                          usleep(300'000);
                          char record[240];
                          if (pread(held.fd(), record, 240, 0) != 240) return 4;
                          std::memcpy(record + 15, "700     ", 8);
                          return pwrite(held.fd(), record, 240, 0) == 240 ? 0 : 5;
                        });
  ASSERT_TRUE(other_node.holding());
  EXPECT_EQ(gamedata::send_to_player(order_to("Hero", 100)), gamedata::TransferResult::Sent);
  EXPECT_EQ(other_node.wait(), 0) << "1: the transfer held Anna's record while it waited";
  EXPECT_EQ(stored(1, 16, 8), "600     ");
  EXPECT_EQ(stored(2, 24, 8), "1100    ");
}

// A missing file counts as an empty list for a search, while loading the caller still ends the
// program because the record is required.
TEST_F(PlayerRecordTest, MissingFileIsCreatedEmptyAndTheCallerIsNotFound) {
  EXPECT_FALSE(gamedata::find_player("Hero"));
  EXPECT_THROW(gamedata::load_caller("Hero"), door::ProgramEnd);
  EXPECT_EQ(file_bytes(), "");
}

}  // namespace
