// The royal bank as a caller uses it: deposits, withdrawals and transfers, checked in PLAYERS.DAT
// and the recipient's mail file afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "test_castle_visit.h"

namespace {

using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::to_confirmation;
using castle_e2e::Visit;
namespace k = castle_e2e;
using namespace std::chrono_literals;

// The balances line the bank writes at row 7.
std::string balances_row(const std::string& hand, const std::string& bank) {
  return "  Money on hand :" + hand + "       Money in Bank : " + bank;
}

struct MoneyCase {
  const char* name;
  const char* hand;
  const char* bank;
  const char* key;    // D or W
  const char* typed;  // what the caller types at the amount, Enter included
  const char* hand_after;
  const char* bank_after;
  const char* message;  // shown before the bank is drawn again, or nullptr
};

class DepositAndWithdrawal : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(DepositAndWithdrawal, MovesWholeNumbersOrNothing) {
  const MoneyCase& c = GetParam();
  Visit visit(castle_game(caller_with(c.hand, c.bank)));
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step(c.key, std::string(c.key[0] == 'd' ? "Deposit ?" : "Withdraw ?")));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  visit.door().send(c.typed);
  if (c.message) {
    ASSERT_TRUE(visit.expect(c.message));
    visit.door().send(" ");
  }
  ASSERT_TRUE(visit.at(k::kBank));
  visit.door().drain_for(100ms);
  const e2e::Screen screen = visit.door().caller_screen();
  EXPECT_EQ(screen.row(7), balances_row(c.hand_after, c.bank_after));
  EXPECT_EQ(screen.cursor().first, 13);  // the prompt is written below row 12
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();

  const gamedata::PlayerRecord stored = visit.record("Gandalf");
  EXPECT_EQ(stored.money_on_hand, c.hand_after);
  EXPECT_EQ(stored.money_in_bank, c.bank_after);
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, DepositAndWithdrawal,
    ::testing::Values(
        MoneyCase{"EnterAloneDepositsNothingAndWritesWholeNumbers", "0100", "0050", "d", "\r",
                  "100", "50", nullptr},
        MoneyCase{"EnterAloneWithdrawsNothing", "0100", "0050", "w", "\r", "100", "50", nullptr},
        MoneyCase{"DepositOf2Point5Moves2", "1000", "5000", "d", "2.5\r", "998", "5002", nullptr},
        MoneyCase{"WithdrawalOf3Point5Moves4", "1000", "5000", "w", "3.5\r", "1004", "4996",
                  nullptr},
        MoneyCase{"DepositAboveTheMoneyOnHandMovesNothing", "1000", "5000", "d", "1001\r", "1000",
                  "5000", nullptr},
        MoneyCase{"WithdrawalAboveTheBankMovesNothing", "1000", "5000", "w", "5001\r", "1000",
                  "5000", nullptr},
        MoneyCase{"NegativeDepositMovesNothing", "1000", "5000", "d", "-500\r", "1000", "5000",
                  nullptr},
        MoneyCase{"NegativeWithdrawalMovesNothing", "1000", "5000", "w", "-500\r", "1000", "5000",
                  nullptr},
        MoneyCase{"EnterAsCrLfEndsTheAmount", "1000", "5000", "d", "25\r\n", "975", "5025",
                  nullptr},
        // The amount's five characters hold whatever arrives in one read: a paste past them is
        // dropped up to its Enter, and a backspace takes the character before it off.
        MoneyCase{"PasteLongerThanTheFieldKeepsItsFirstFive", "9999999", "0", "d", "1500000\r",
                  "9984999", "15000", nullptr},
        MoneyCase{"BackspaceInOneReadIsApplied", "1000", "5000", "d", "12\b3\r", "987", "5013",
                  nullptr},
        MoneyCase{"WithdrawalBeyondThePurseFieldIsRefused", "99999990", "5000", "w", "10\r",
                  "99999990", "5000", "more money than the books can hold"},
        MoneyCase{"DepositBeyondTheBankFieldIsRefused", "5000", "99999999", "d", "1\r", "5000",
                  "99999999", "more money than the books can hold"}),
    [](const auto& info) { return std::string(info.param.name); });

gamedata::PlayerRecord recipient(const std::string& name, const std::string& in_bank) {
  gamedata::PlayerRecord record = e2e::sample_player(name);
  record.money_in_bank = in_bank;
  record.money_on_hand = "7";
  return record;
}

const char* const kMail = "`%Gandalf`7 sent `$$ 100`7 to your bank account.\r\n";

TEST(Transfer, ConfirmedToAPlayerFoundByPartOfTheName) {
  Visit visit(
      castle_game(caller_with("1000"), {recipient("Osric", "300"), recipient("Merewyn", "2000")}));
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.step("t", "Transfer How much ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("100\r", "Transfer to whom?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("rEw\r", "Do you mean \x1b[1;37;40mMEREWYN"));
  ASSERT_TRUE(visit.step("y", "Do you really want to send \x1b[1;33;40m$ 100"));
  ASSERT_TRUE(visit.expect("to \x1b[1;35;40mMerewyn?"));
  ASSERT_TRUE(visit.step("\r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  visit.door().drain_for(100ms);
  EXPECT_EQ(visit.door().caller_screen().row(7), balances_row("900", "5000"));

  // Both records are in PLAYERS.DAT before the visit ends: a killed door loses nothing and
  // makes no money.
  ASSERT_EQ(kill(visit.door().pid(), SIGKILL), 0);
  visit.door().wait_exit();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
  const gamedata::PlayerRecord merewyn = visit.record("Merewyn");
  EXPECT_EQ(merewyn.money_in_bank, "2100");
  EXPECT_EQ(merewyn.money_on_hand, "7");
  EXPECT_EQ(visit.record("Osric").money_in_bank, "300");
  EXPECT_EQ(visit.game().read("MAIL.3"), kMail);
  EXPECT_FALSE(visit.game().exists("MAIL.2"));
}

// The main game's maintenance removes a record in front of the recipient's while the caller
// confirms: the records after it move up one place. The mail goes to the file of the record that
// gets the money, where it is now.
TEST(Transfer, AfterARecordBeforeTheRecipientsWasRemovedMailsTheRecordThatGetsTheMoney) {
  Visit visit(
      castle_game(caller_with("1000"), {recipient("Osric", "300"), recipient("Merewyn", "2000")}));
  visit.enter();
  to_confirmation(visit);
  const std::string players = visit.game().read("PLAYERS.DAT").value();
  visit.game().write("PLAYERS.DAT", players.substr(0, 240) + players.substr(480));
  ASSERT_TRUE(visit.step("y", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2100");
  EXPECT_EQ(visit.game().read("MAIL.2"), kMail);
  EXPECT_FALSE(visit.game().exists("MAIL.3"));
}

// Every record past 999 would get MAIL.999, record 999's file: a transfer to one of them is
// refused with a line, moves nothing, writes no mail, and the node log says why.
TEST(Transfer, ToARecordPast999MovesNothingAndMailsNobody) {
  std::vector<gamedata::PlayerRecord> others;
  for (int i = 2; i < 1000; ++i) others.push_back(recipient("Filler" + std::to_string(i), "0"));
  others.push_back(recipient("Merewyn", "2000"));
  Visit visit(castle_game(caller_with("1000"), others));
  visit.enter();
  to_confirmation(visit);
  ASSERT_TRUE(visit.step("y", "The bank cannot send a note to that player; nothing was moved."));
  ASSERT_TRUE(visit.step(" ", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
  EXPECT_FALSE(visit.game().exists("MAIL.999"));
  EXPECT_FALSE(visit.game().exists("MAIL.1000"));
  const std::string log = visit.game().read("vocast.log").value_or("");
  EXPECT_NE(log.find("a transfer to Merewyn was refused"), std::string::npos) << log;
}

// Transfers that move nothing and write no mail.
struct RefusedCase {
  const char* name;
  const char* recipient_bank;
  std::vector<std::pair<const char*, const char*>> steps;  // keys, then what the door shows
};

class RefusedTransfer : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTransfer, MovesNothing) {
  const RefusedCase& c = GetParam();
  Visit visit(castle_game(caller_with("1000"), {recipient("Merewyn", c.recipient_bank)}));
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.step("t", "Transfer How much ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  for (const auto& [keys, shown] : c.steps) ASSERT_TRUE(visit.step(keys, shown));
  ASSERT_TRUE(visit.at(k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();

  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, c.recipient_bank);
  EXPECT_FALSE(visit.game().exists("MAIL.2"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedTransfer,
    ::testing::Values(RefusedCase{"NoAtTheConfirmation",
                                  "2000",
                                  {{"100\r", "Transfer to whom?"},
                                   {"", k::kLineCursor},
                                   {"merewyn\r", "Do you mean"},
                                   {"y", "Do you really want to send"},
                                   {"n", " You decide to keep your money."},
                                   {" ", ""}}},
                      RefusedCase{"ToOneself",
                                  "2000",
                                  {{"100\r", "Transfer to whom?"},
                                   {"", k::kLineCursor},
                                   {"gAnDaLf\r", "Do you mean \x1b[1;37;40mGANDALF"},
                                   {"y", "No idea!"},
                                   {" ", ""}}},
                      RefusedCase{
                          "NegativeAmount",
                          "2000",
                          {{"-100\r", "You can only send an amount above nothing."}, {" ", ""}}},
                      RefusedCase{"MoreThanOnHand",
                                  "2000",
                                  {{"1001\r", "You don't have enough money on hand"}, {" ", ""}}},
                      RefusedCase{"NobodyFound",
                                  "2000",
                                  {{"100\r", "Transfer to whom?"},
                                   {"", k::kLineCursor},
                                   {"zz\r", "You can't find that person.  Try another name."},
                                   {" ", ""}}},
                      RefusedCase{"RecipientsBankWouldOverflow",
                                  "99999950",
                                  {{"100\r", "Transfer to whom?"},
                                   {"", k::kLineCursor},
                                   {"mere\r", "Do you mean"},
                                   {"y", "Do you really want to send"},
                                   {"y", "more money than the books can hold"},
                                   {" ", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process keeps its lock on the recipient's record past the door's wait for it (10 s):
// the caller is told the files are busy and nothing moves; once the lock is let go, the same
// transfer goes through.
// A door that has slept (and given its freed memory and deeper stack pages back) at the bank and
// again at the question goes on as before: the search and both records come out right.
TEST(Transfer, AfterTheDoorHasSleptAtTheBankAndAtTheQuestion) {
  Visit visit(castle_game(caller_with("1000"), {recipient("Merewyn", "2000")}));
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  visit.door().drain_for(1500ms);
  ASSERT_TRUE(visit.step("t", "Transfer How much ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("100\r", "Transfer to whom?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("mer\r", "Do you mean \x1b[1;37;40mMEREWYN"));
  visit.door().drain_for(1500ms);
  ASSERT_TRUE(visit.step("y", "Do you really want to send \x1b[1;33;40m$ 100"));
  ASSERT_TRUE(visit.step("\r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2100");
}

TEST(Transfer, ToARecordLockedTooLongSaysTheFilesAreBusyAndMovesNothing) {
  Visit visit(castle_game(caller_with("1000"), {recipient("Merewyn", "2000")}));
  e2e::RecordLockHolder holder((visit.game() / "PLAYERS.DAT").string(), 2);
  ASSERT_TRUE(holder.holding());
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  auto transfer = [&] {
    ASSERT_TRUE(visit.step("t", "Transfer How much ?"));
    ASSERT_TRUE(visit.expect(k::kLineCursor));
    ASSERT_TRUE(visit.step("100\r", "Transfer to whom?"));
    ASSERT_TRUE(visit.expect(k::kLineCursor));
    ASSERT_TRUE(visit.step("mere\r", "Do you mean"));
    ASSERT_TRUE(visit.step("y", "Do you really want to send"));
    visit.door().send("y");
  };
  transfer();
  ASSERT_TRUE(visit.expect("the game's files are busy, try again", 20s));
  ASSERT_TRUE(visit.expect(k::kPause));
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
  EXPECT_FALSE(visit.game().exists("MAIL.2"));

  holder.release();
  ASSERT_TRUE(visit.step(" ", k::kBank));
  transfer();
  ASSERT_TRUE(visit.at(k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2100");
  EXPECT_EQ(visit.game().read("MAIL.2"), kMail);
}

// The caller's own record kept locked past the door's wait: a deposit moves nothing and says so
// in one line, the node log says the files are busy, and the visit goes on; once the lock goes,
// the deposit goes through.
TEST(Deposit, WithTheCallersRecordLockedTooLongMovesNothingAndSaysSo) {
  Visit visit(castle_game(caller_with("1000", "0")));
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  e2e::RecordLockHolder holder((visit.game() / "PLAYERS.DAT").string(), 1);
  ASSERT_TRUE(holder.holding());
  ASSERT_TRUE(visit.step("d", "Deposit ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  visit.door().send("100\r");
  ASSERT_TRUE(visit.expect("The bank could not record the deposit; nothing was moved.", 20s));
  ASSERT_TRUE(visit.expect(k::kPause));
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  const std::string log = visit.game().read("vocast.log").value_or("");
  EXPECT_NE(log.find("the game's files are busy: the record of Gandalf"), std::string::npos) << log;

  holder.release();
  ASSERT_TRUE(visit.step(" ", k::kBank));
  ASSERT_TRUE(visit.step("d", "Deposit ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("100\r", k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
  EXPECT_EQ(visit.record("Gandalf").money_in_bank, "100");
}

TEST(Transfer, OfNothingAsksNoName) {
  Visit visit(castle_game(caller_with("1000"), {recipient("Merewyn", "2000")}));
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.step("t", "Transfer How much ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  const std::size_t before = visit.mark();
  ASSERT_TRUE(visit.step("0\r", k::kBank));
  EXPECT_TRUE(visit.absent_since(before, "Transfer to whom?"));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
  EXPECT_FALSE(visit.game().exists("MAIL.2"));
}

}  // namespace
