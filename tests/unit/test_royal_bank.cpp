// The bank's arithmetic: whole numbers from texts, the quoted amount, and the moves with their
// refusals.
#include <gtest/gtest.h>

#include "castle/royal_bank.h"

namespace {

using castle::Balances;
using castle::BankRefusal;

// Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Blanks inside a text are
// skipped (" 1 2" is 12), and an empty text or one with no number gives 0.
TEST(BankSum, NearestWholeNumberWithHalvesToEven) {
  struct Case {
    const char* text;
    long long sum;
  };
  for (const Case c : {Case{"0100", 100}, Case{"2.5", 2}, Case{"3.5", 4}, Case{"-2.5", -2},
                       Case{"", 0}, Case{"abc", 0}, Case{" 1 2", 12}, Case{"99999999", 99999999}}) {
    EXPECT_EQ(castle::bank_sum(c.text), c.sum) << c.text;
  }
}

// Zero takes the blank too; only a minus sign replaces it.
TEST(QuotedAmount, ABlankBeforeAPositiveAmountAndTheSignBeforeANegativeOne) {
  EXPECT_EQ(castle::quoted_amount(100), " 100");
  EXPECT_EQ(castle::quoted_amount(0), " 0");
  EXPECT_EQ(castle::quoted_amount(-5), "-5");
}

struct MoveCase {
  bool deposit;
  Balances before;
  long long amount;
  BankRefusal refusal;
  // Equals before whenever a refusal is expected, since a refused move must change neither
  // balance.
  Balances after;
};

TEST(BankMoves, MoveTheAmountOrNothing) {
  // Balances read hand, then bank. Moving the whole source balance is allowed, one more is
  // TooLittle; even 0 is refused from a hand of -10. The receiving side may reach 99999999
  // exactly: 99999989 + 10 passes, 99999990 + 10 is TooLarge.
  const MoveCase cases[] = {
      {true, {1000, 5000}, 300, BankRefusal::None, {700, 5300}},
      {true, {1000, 5000}, 1000, BankRefusal::None, {0, 6000}},
      {true, {1000, 5000}, 1001, BankRefusal::TooLittle, {1000, 5000}},
      {true, {1000, 5000}, 0, BankRefusal::None, {1000, 5000}},
      {true, {1000, 5000}, -1000, BankRefusal::Negative, {1000, 5000}},
      {true, {-10, 5000}, 0, BankRefusal::TooLittle, {-10, 5000}},
      {true, {100, 99999999}, 1, BankRefusal::TooLarge, {100, 99999999}},
      {true, {100, -9999999}, 100, BankRefusal::None, {0, -9999899}},
      {false, {1000, 5000}, 5000, BankRefusal::None, {6000, 0}},
      {false, {1000, 5000}, 5001, BankRefusal::TooLittle, {1000, 5000}},
      {false, {1000, 5000}, -1, BankRefusal::Negative, {1000, 5000}},
      {false, {99999990, 5000}, 10, BankRefusal::TooLarge, {99999990, 5000}},
      {false, {99999989, 5000}, 10, BankRefusal::None, {99999999, 4990}},
  };
  for (const MoveCase& c : cases) {
    // The move changes its argument in place, so it works on a copy and c.before stays intact for
    // the failure message.
    Balances balances = c.before;
    const BankRefusal refusal =
        c.deposit ? castle::deposit(balances, c.amount) : castle::withdraw(balances, c.amount);
    const std::string what = (c.deposit ? "deposit " : "withdraw ") + std::to_string(c.amount) +
                             " from " + std::to_string(c.before.hand) + "/" +
                             std::to_string(c.before.bank);
    EXPECT_EQ(refusal, c.refusal) << what;
    EXPECT_EQ(balances.hand, c.after.hand) << what;
    EXPECT_EQ(balances.bank, c.after.bank) << what;
  }
}

}  // namespace
