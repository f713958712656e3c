// The shops, the Key and the Wand deal on the record as stored: one character plays on two nodes
// at once, or the main game rewrites the record during the visit, and PLAYERS.DAT is read back
// afterwards: no purse below what it held, no item sold twice, nothing applied twice at the end.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::trimmed;
using castle_e2e::Visit;
using namespace std::chrono_literals;

// Keys the caller presses, each followed by what the door shows then ("" for nothing to wait
// for).
using Steps = std::vector<std::pair<const char*, const char*>>;

Steps joined(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr const char* kGone = "What you carry has changed meanwhile; nothing was sold.";

// From the castle menu: buys the Key, pushes the button and comes to Vorne's offer.
const Steps kKey = {{"c", k::kCourtyard},
                    {"", k::kPrompt},
                    {"t", "It costs you only"},
                    {"y", "Great! Here you are"},
                    {" ", k::kCourtyard},
                    {"g", k::kMenu},
                    {"", k::kPrompt}};
const Steps kButton = {{"l", k::kLibrary},
                       {"", k::kPrompt},
                       {"o", "Do you wish to push it?"},
                       {"y", " You push the button...."},
                       {" ", "You hear a strange noise from the Tower.."},
                       {" ", k::kLibrary},
                       {"g", k::kMenu},
                       {"", k::kPrompt}};
const Steps kOffer = {{"t", "There is a magical door, flying around."},
                      {"", k::kPrompt},
                      {"o", "You open the magical door and jump in....."},
                      {" ", "look in his face....."},
                      {" ", "I can give it to you for"},
                      {"", "(\x1b[1;34;40mY\x1b[0;37;40m/\x1b[1;34;40mn\x1b[0;37;40m)"}};
// Back from a dealer, a list or the courtyard to the castle menu.
const Steps kDealerToMenu = {
    {"g", k::kCourtyard}, {"", k::kPrompt}, {"g", k::kMenu}, {"", k::kPrompt}};
const Steps kCourtyardToMenu = {{"g", k::kMenu}, {"", k::kPrompt}};

// What PLAYERS.DAT holds for the caller afterwards.
struct Stored {
  const char* hand;
  const char* bank;
  const char* weapon;
  const char* weapon_power;
  const char* armour;
  const char* armour_power;
};

void expect_stored(const gamedata::PlayerRecord& record, const Stored& want) {
  EXPECT_EQ(record.money_on_hand, want.hand);
  EXPECT_EQ(record.money_in_bank, want.bank);
  EXPECT_EQ(trimmed(record.weapon), want.weapon);
  EXPECT_EQ(record.weapon_power, want.weapon_power);
  EXPECT_EQ(trimmed(record.armour), want.armour);
  EXPECT_EQ(record.armour_power, want.armour_power);
}

// The caller as the record holds them at entry.
struct Start {
  const char* hand;
  const char* weapon = "None";
  const char* weapon_power = "2";
  const char* armour = "None";
  const char* armour_power = "1";
};

gamedata::PlayerRecord caller_from(const Start& start) {
  gamedata::PlayerRecord record = caller_with(start.hand);
  record.weapon = start.weapon;
  record.weapon_power = start.weapon_power;
  record.armour = start.armour;
  record.armour_power = start.armour_power;
  return record;
}

// --- one character on two nodes --------------------------------------------------------------

struct TwoNodesCase {
  const char* name;
  Start start;
  Steps both;       // from the castle menu, each node in turn: both have loaded the record before
  Steps first;      // then the first node
  Steps second;     // then the second, back at the castle menu at the end
  bool first_ends;  // the first node's visit ends with its last step (the Wand bought)
  Stored stored;
};

void PrintTo(const TwoNodesCase& c, std::ostream* out) {
  *out << c.name;
}

class ShopsOnTwoNodes : public ::testing::TestWithParam<TwoNodesCase> {};

TEST_P(ShopsOnTwoNodes, DealsOnceWithTheRecordAsStored) {
  const TwoNodesCase& c = GetParam();
  e2e::GameFolder game;
  for (int node = 1; node <= 2; ++node) {
    e2e::GameSpec spec = castle_game(caller_from(c.start));
    spec.node = node;
    spec.link.drop_file = "DROP" + std::to_string(node) + ".SYS";
    e2e::write_game(game, spec);
  }
  std::array<std::optional<k::NodeCaller>, 2> nodes;
  for (int n = 0; n < 2; ++n) {
    nodes[n].emplace(game, n + 1);
    ASSERT_EQ(nodes[n]->expect(k::kPause), "");
    ASSERT_EQ(nodes[n]->step(" ", k::kMenu), "");
    ASSERT_EQ(nodes[n]->expect(k::kPrompt), "");
  }
  auto play = [](k::NodeCaller& node, const Steps& steps) {
    for (const auto& [keys, shown] : steps) {
      const std::string failure = node.step(keys, shown);
      if (!failure.empty()) return std::string(keys) + ": " + failure;
    }
    return std::string();
  };
  for (auto& node : nodes) ASSERT_EQ(play(*node, c.both), "");
  ASSERT_EQ(play(*nodes[0], c.first), "");
  if (c.first_ends) {
    nodes[0]->door().send(" ");
    EXPECT_EQ(nodes[0]->door().wait_exit(), 0);
  }
  ASSERT_EQ(play(*nodes[1], c.second), "");
  for (int n = c.first_ends ? 1 : 0; n < 2; ++n) {
    nodes[n]->door().send("G");
    EXPECT_EQ(nodes[n]->door().wait_exit(), 0);
  }
  const std::string players = game.read("PLAYERS.DAT").value();
  ASSERT_EQ(players.size(), gamedata::RecordLength);
  expect_stored(gamedata::parse_record(players), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDeal, ShopsOnTwoNodes,
    ::testing::Values(
        // Node 1 banks the whole purse; node 2, still showing 1000, sells the sword (175) and
        // cannot pay the dagger (600) from what is stored.
        TwoNodesCase{"DepositOnOneSaleAndPurchaseOnTheOther",
                     {"1000", "Bastard Sword", "9"},
                     {},
                     {{"r", k::kBank},
                      {"", k::kPrompt},
                      {"d", "Deposit ?"},
                      {"", k::kLineCursor},
                      {"1000\r", k::kBank},
                      {"", k::kPrompt},
                      {"g", k::kMenu},
                      {"", k::kPrompt}},
                     joined({{{"c", k::kCourtyard},
                              {"", k::kPrompt},
                              {"c", k::kWeaponDealer},
                              {"", k::kPrompt},
                              {"s", "I'll pay \x1b[1;33;40m$175"},
                              {"y", k::kWeaponDealer},
                              {"", k::kPrompt},
                              {"b", "You have :\x1b[1;33;40m$175\r\n"},
                              {"", k::kPrompt},
                              {"1", k::kWeaponList},
                              {"", k::kPrompt},
                              {"a", k::kWeaponDealer},
                              {"", k::kPrompt}},
                             kDealerToMenu}),
                     false,
                     {"175", "6000", "None", "2", "None", "1"}},
        TwoNodesCase{
            "BothSellTheSameWand",
            {"1000", "Wand of Zapping", "83"},
            {{"c", k::kCourtyard},
             {"", k::kPrompt},
             {"c", k::kWeaponDealer},
             {"", k::kPrompt},
             {"s", "I'll pay \x1b[1;33;40m$2025"}},
            joined({{{"y", k::kWeaponDealer}, {"", k::kPrompt}}, kDealerToMenu}),
            joined({{{"y", kGone}, {" ", k::kWeaponDealer}, {"", k::kPrompt}}, kDealerToMenu}),
            false,
            {"3025", "5000", "None", "2", "None", "1"}},
        TwoNodesCase{
            "BothSellTheSameArmour",
            {"1000", "None", "2", "StoneSkin", "13"},
            {{"c", k::kCourtyard},
             {"", k::kPrompt},
             {"d", k::kArmourDealer},
             {"", k::kPrompt},
             {"s", "I'll pay \x1b[1;33;40m$300"}},
            joined({{{"y", k::kArmourDealer}, {"", k::kPrompt}}, kDealerToMenu}),
            joined({{{"y", kGone}, {" ", k::kArmourDealer}, {"", k::kPrompt}}, kDealerToMenu}),
            false,
            {"1300", "5000", "None", "2", "None", "1"}},
        TwoNodesCase{"BothBuyTheLanceWithOnePrice",
                     {"20000"},
                     {{"c", k::kCourtyard},
                      {"", k::kPrompt},
                      {"c", k::kWeaponDealer},
                      {"", k::kPrompt},
                      {"b", k::kWeaponList},
                      {"", k::kPrompt}},
                     joined({{{"5", "Here you go"}, {" ", k::kWeaponDealer}, {"", k::kPrompt}},
                             kDealerToMenu}),
                     joined({{{"5", "But you already have a weapon"},
                              {" ", k::kWeaponDealer},
                              {"", k::kPrompt}},
                             kDealerToMenu}),
                     false,
                     {"0", "5000", "Lance`8<`9glow`8>", "15", "None", "1"}},
        TwoNodesCase{"BothBuyArmourWithOnePrice",
                     {"650"},
                     {{"c", k::kCourtyard},
                      {"", k::kPrompt},
                      {"d", k::kArmourDealer},
                      {"", k::kPrompt},
                      {"b", k::kArmourList},
                      {"", k::kPrompt}},
                     joined({{{"1", k::kArmourDealer}, {"", k::kPrompt}}, kDealerToMenu}),
                     joined({{{"1", "But you already have an armour"},
                              {" ", k::kArmourDealer},
                              {"", k::kPrompt}},
                             kDealerToMenu}),
                     false,
                     {"0", "5000", "None", "2", "Vorne Shirt", "4"}},
        TwoNodesCase{"BothBuyTheKeyWithOnePrice",
                     {"100"},
                     {{"c", k::kCourtyard}, {"", k::kPrompt}, {"t", "It costs you only"}},
                     joined({{{"y", "Great! Here you are"}, {" ", k::kCourtyard}, {"", k::kPrompt}},
                             kCourtyardToMenu}),
                     joined({{{"y", "Come back when u got the money"},
                              {" ", k::kCourtyard},
                              {"", k::kPrompt}},
                             kCourtyardToMenu}),
                     false,
                     {"0", "5000", "None", "2", "None", "1"}},
        // Each node buys its Key (200 in all); the purse then pays one Wand.
        TwoNodesCase{"BothBuyTheWandWithOnePrice",
                     {"100200", "Bastard Sword", "9"},
                     joined({kKey, kButton, kOffer}),
                     {{"y", "in the Town of Vornhelm"}},
                     joined({{{"y", "Come back when you have the money!"},
                              {" ", k::kTower},
                              {"", k::kPrompt},
                              {"g", k::kMenu},
                              {"", k::kPrompt}}}),
                     true,
                     {"0", "5000", "Wand of Zapping", "83", "None", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the main game rewrites the record during the visit -------------------------------------

struct MainGameCase {
  const char* name;
  Start start;
  Steps before;                                               // from the castle menu
  std::vector<std::pair<int, std::string>> main_game_writes;  // positions in the record, from 1
  Steps after;                                                // back at the castle menu at the end
  Stored stored;
};

void PrintTo(const MainGameCase& c, std::ostream* out) {
  *out << c.name;
}

class MainGameMeanwhile : public ::testing::TestWithParam<MainGameCase> {};

TEST_P(MainGameMeanwhile, DealsWithTheRecordAsStored) {
  const MainGameCase& c = GetParam();
  Visit visit(castle_game(caller_from(c.start)));
  visit.enter();
  for (const auto& [keys, shown] : c.before) ASSERT_TRUE(visit.step(keys, shown)) << keys;
  ASSERT_TRUE(
      e2e::main_game_writes((visit.game() / "PLAYERS.DAT").string(), 1, c.main_game_writes));
  for (const auto& [keys, shown] : c.after) ASSERT_TRUE(visit.step(keys, shown)) << keys;
  visit.leave();
  expect_stored(visit.record("Gandalf"), c.stored);
}

std::pair<int, std::string> purse(const char* hand) {
  return {16, e2e::padded(hand, 8)};
}

INSTANTIATE_TEST_SUITE_P(
    EveryDeal, MainGameMeanwhile,
    ::testing::Values(
        // Another player robbed the caller in the main game: the Key cannot be paid.
        MainGameCase{"KeyAfterThePurseWasEmptied",
                     {"100100"},
                     {},
                     {purse("0")},
                     joined({{{"c", k::kCourtyard},
                              {"", k::kPrompt},
                              {"t", "It costs you only"},
                              {"y", "Come back when u got the money"},
                              {" ", k::kCourtyard},
                              {"", k::kPrompt}},
                             kCourtyardToMenu}),
                     {"0", "5000", "None", "2", "None", "1"}},
        // The Key bought, the purse emptied, the button pushed: the Wand cannot be paid.
        MainGameCase{"WandAfterThePurseWasEmptied",
                     {"100100", "Bastard Sword", "9"},
                     kKey,
                     {purse("0")},
                     joined({kButton,
                             kOffer,
                             {{"y", "Come back when you have the money!"},
                              {" ", k::kTower},
                              {"", k::kPrompt},
                              {"g", k::kMenu},
                              {"", k::kPrompt}}}),
                     {"0", "5000", "Bastard Sword", "9", "None", "1"}},
        MainGameCase{"WeaponAfterThePurseShrank",
                     {"1000"},
                     {},
                     {purse("500")},
                     joined({{{"c", k::kCourtyard},
                              {"", k::kPrompt},
                              {"c", k::kWeaponDealer},
                              {"", k::kPrompt},
                              {"b", k::kWeaponList},
                              {"", k::kPrompt},
                              {"1", k::kWeaponList},
                              {"", k::kPrompt},
                              {"a", k::kWeaponDealer},
                              {"", k::kPrompt}},
                             kDealerToMenu}),
                     {"500", "5000", "None", "2", "None", "1"}},
        MainGameCase{"ArmourAfterThePurseShrank",
                     {"700"},
                     {},
                     {purse("600")},
                     joined({{{"c", k::kCourtyard},
                              {"", k::kPrompt},
                              {"d", k::kArmourDealer},
                              {"", k::kPrompt},
                              {"b", k::kArmourList},
                              {"", k::kPrompt},
                              {"1", k::kArmourList},
                              {"", k::kPrompt},
                              {"a", k::kArmourDealer},
                              {"", k::kPrompt}},
                             kDealerToMenu}),
                     {"600", "5000", "None", "2", "None", "1"}},
        // The weapon sold in the main game is not sold again here, nor brought back by the save.
        MainGameCase{
            "SaleOfAWeaponSoldInTheMainGame",
            {"1000", "Bastard Sword", "9"},
            {{"c", k::kCourtyard}, {"", k::kPrompt}, {"c", k::kWeaponDealer}, {"", k::kPrompt}},
            {{149, e2e::padded("None", 19)}, {187, e2e::padded("2", 8)}, purse("1175")},
            joined({{{"s", "I'll pay \x1b[1;33;40m$175"},
                     {"y", kGone},
                     {" ", k::kWeaponDealer},
                     {"", k::kPrompt}},
                    kDealerToMenu}),
            {"1175", "5000", "None", "2", "None", "1"}},
        // A deal made after the main game's write adds to what it wrote, once.
        MainGameCase{"SaleAfterTheMainGamePaid",
                     {"1000", "None", "2", "StoneSkin", "13"},
                     {},
                     {purse("1500")},
                     joined({{{"c", k::kCourtyard},
                              {"", k::kPrompt},
                              {"d", k::kArmourDealer},
                              {"", k::kPrompt},
                              {"s", "I'll pay \x1b[1;33;40m$300"},
                              {"y", k::kArmourDealer},
                              {"", k::kPrompt}},
                             kDealerToMenu}),
                     {"1800", "5000", "None", "2", "None", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller's record kept locked past the door's wait: the Key is not sold, the caller is told in
// one line and the node log says why; once the lock goes, the Key is sold.
TEST(Shops, ADealOnARecordLockedTooLongChangesNothingAndSaysSo) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter();
  ASSERT_TRUE(visit.step("c", k::kCourtyard));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  e2e::RecordLockHolder holder((visit.game() / "PLAYERS.DAT").string(), 1);
  ASSERT_TRUE(holder.holding());
  ASSERT_TRUE(visit.step("t", "It costs you only"));
  visit.door().send("y");
  ASSERT_TRUE(visit.expect("That could not be recorded now; nothing was bought or sold.", 20s));
  ASSERT_TRUE(visit.expect(k::kPause));
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  const std::string log = visit.game().read("vocast.log").value_or("");
  EXPECT_NE(log.find("the purchase of the Key changed nothing"), std::string::npos) << log;

  holder.release();
  ASSERT_TRUE(visit.step(" ", k::kCourtyard));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("t", "It costs you only"));
  ASSERT_TRUE(visit.step("y", "Great! Here you are"));
  ASSERT_TRUE(visit.step(" ", k::kCourtyard));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
}

}  // namespace
