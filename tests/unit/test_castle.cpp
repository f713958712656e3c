// The courtyard's shops and the Cloaked Man, played through their locations on a local console.
#include <fstream>
#include <iterator>
#include <string>

#include "castle/courtyard.h"
#include "door_test.h"

namespace {

using castle::Location;
using gamedata::PlayerRecord;

class Courtyard : public GameFolderTest {
 protected:
  void SetUp() override {
    GameFolderTest::SetUp();
    for (const char* name :
         {"cyard.cns", "cweapon.cns", "cAseet.cns", "darmor.cns", "dsuojat.cns"}) {
      std::ofstream(name) << "screen\r\n";
    }
    // The caller's record is in PLAYERS.DAT: every deal is made on the record as stored.
    PlayerRecord me;
    me.name = "Gandalf";
    me.money_on_hand = "1000";
    me.flags = std::string(19, ' ');
    me.weapon = "None";
    me.weapon_power = "2";
    me.armour = "None";
    me.armour_power = "1";
    std::ofstream("PLAYERS.DAT", std::ios::binary) << gamedata::build_record(me, "1");
    gamedata::load_caller("Gandalf");
    door::visit().PlayerLoaded = true;
  }

  void press(std::initializer_list<const char*> keys) {
    for (const char* key : keys) keys_.push(key);
  }

  PlayerRecord& me() { return gamedata::players().Caller; }

  static bool console_shows(const std::string& text) {
    for (int row = 1; row <= sysop::Console::kTextRows; ++row) {
      if (sysop::console().row_text(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

struct ItemCase {
  bool weapon;
  const char* key;
  const char* name;
  long long price;
  const char* power;
};

class ShopPrices : public Courtyard, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ShopPrices, ExactlyThePriceBuysTheItemAndOneLessBuysNothing) {
  const ItemCase& c = GetParam();
  std::string PlayerRecord::*item = c.weapon ? &PlayerRecord::weapon : &PlayerRecord::armour;
  std::string PlayerRecord::*power =
      c.weapon ? &PlayerRecord::weapon_power : &PlayerRecord::armour_power;
  const auto list = c.weapon ? castle::weapon_list : castle::armour_list;
  const Location dealer = c.weapon ? Location::WeaponDealer : Location::ArmourDealer;

  me().money_on_hand = std::to_string(c.price - 1);
  const PlayerRecord before = me();
  press({c.key});
  EXPECT_EQ(list(), c.weapon ? Location::WeaponList : Location::ArmourList);
  EXPECT_EQ(me(), before);

  me().money_on_hand = std::to_string(c.price);
  press({c.key, " "});
  EXPECT_EQ(list(), dealer);
  EXPECT_EQ(me().*item, c.name);
  EXPECT_EQ(me().*power, c.power);
  EXPECT_EQ(me().money_on_hand, "0");
  // Written at once: the record as stored is what the caller holds.
  const PlayerRecord stored = gamedata::parse_record(file_bytes("PLAYERS.DAT"));
  EXPECT_EQ(stored.money_on_hand, "0");
  EXPECT_EQ(stored.*power, c.power);
}

INSTANTIATE_TEST_SUITE_P(EveryItem, ShopPrices,
                         ::testing::Values(ItemCase{true, "1", "`4Poison Dagger", 600, "7"},
                                           ItemCase{true, "2", "Bastard Sword", 2000, "9"},
                                           ItemCase{true, "3", "WyrmSeeker", 5000, "11"},
                                           ItemCase{true, "4", "DeathBlade", 11000, "13"},
                                           ItemCase{true, "5", "Lance`8<`9glow`8>", 20000, "15"},
                                           ItemCase{false, "1", "Vorne Shirt", 650, "4"},
                                           ItemCase{false, "2", "Body Plate", 3100, "8"},
                                           ItemCase{false, "3", "Plate of Goddess", 5100, "9"},
                                           ItemCase{false, "4", "StormMail", 11111, "11"},
                                           ItemCase{false, "5", "StoneSkin", 22222, "13"}));

TEST(SalePrice, TwentyFiveForEveryPointAboveNothing) {
  struct Case {
    const char* power;
    int no_item;
    long long price;
  };
  for (const Case c :
       {Case{"9", 2, 175}, Case{"2", 2, 0}, Case{"13", 1, 300}, Case{"83", 2, 2025},
        Case{"9.5", 2, 188}, Case{"10.1", 2, 202}, Case{"", 2, -50}, Case{"junk", 1, -25}}) {
    EXPECT_EQ(castle::sale_price(c.power, c.no_item), c.price) << c.power;
  }
}

TEST_F(Courtyard, ASaleIsOfferedWithNothingCarriedAndPaysNothing) {
  press({"S", "Y"});
  EXPECT_EQ(castle::weapon_dealer(), Location::WeaponDealer);
  EXPECT_EQ(me().weapon, "None");
  EXPECT_EQ(me().weapon_power, "2");
  EXPECT_EQ(me().money_on_hand, "1000");
}

TEST_F(Courtyard, ASaleThatWouldOverfillThePurseIsRefused) {
  me().money_on_hand = "99999900";
  me().weapon = "Bastard Sword";
  me().weapon_power = "9";
  press({"S", "Y", " "});
  EXPECT_EQ(castle::weapon_dealer(), Location::WeaponDealer);
  EXPECT_EQ(me().money_on_hand, "99999900");
  EXPECT_EQ(me().weapon, "Bastard Sword");
  EXPECT_EQ(me().weapon_power, "9");
  EXPECT_TRUE(console_shows("That is more money than you can carry; nothing was sold."));
}

TEST_F(Courtyard, AWeaponBoughtElsewhereKeepsTheListClosedWhateverItsName) {
  me().weapon = "None";
  me().weapon_power = "5";
  press({" "});
  EXPECT_EQ(castle::weapon_list(), Location::WeaponDealer);
  EXPECT_EQ(me().money_on_hand, "1000");
}

TEST_F(Courtyard, TheKeyBoughtTwiceCostsTwoHundred) {
  press({"T", "Y", " ", "T", "\r", " "});
  EXPECT_EQ(castle::courtyard(), Location::Courtyard);
  EXPECT_EQ(castle::courtyard(), Location::Courtyard);
  EXPECT_EQ(me().money_on_hand, "800");
  EXPECT_EQ(castle::castle_visit().has_key, 1);
}

// A caller's walk through the courtyard: each key leads where the screens say, a key the screen
// does not offer keeps the caller where they are, and G goes back one place at a time.
TEST_F(Courtyard, ACallerWalksToEachDealerAndBack) {
  using Step = Location (*)();
  struct Case {
    const char* key;
    Step at;
    Location next;
  };
  const Case walk[] = {
      {"B", castle::courtyard, Location::Courtyard},         // not offered
      {"\r", castle::courtyard, Location::Courtyard},        // nor is Enter
      {"C", castle::courtyard, Location::WeaponDealer},      // the weapon dealer
      {"X", castle::weapon_dealer, Location::WeaponDealer},  // not offered
      {"B", castle::weapon_dealer, Location::WeaponList},    // his wares
      {"A", castle::weapon_list, Location::WeaponDealer},    // back from the wares
      {"G", castle::weapon_dealer, Location::Courtyard},     // back to the courtyard
      {"D", castle::courtyard, Location::ArmourDealer},      // the armour dealer
      {"A", castle::armour_list, Location::ArmourDealer},    // back from her wares
      {"G", castle::courtyard, Location::CastleMenu},        // out of the courtyard
  };
  for (const Case& c : walk) {
    keys_.push(c.key);
    EXPECT_EQ(c.at(), c.next) << c.key;
  }
}

}  // namespace
