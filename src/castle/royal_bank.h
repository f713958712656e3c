// The royal bank: deposit, withdrawal, and transfers into another player's bank account with a
// line in that player's mail.
#pragma once

#include <string>
#include <string_view>

#include "castle/castle_menu.h"

namespace castle {

// A typed amount or a stored sum as the bank counts it: the nearest whole number of its value.
long long bank_sum(std::string_view text);

// An amount quoted after a dollar sign: a blank before a positive amount, the minus sign before
// a negative one (" 100", "-5").
std::string quoted_amount(long long amount);

enum class BankRefusal {
  None,       // the money moved
  Negative,   // an amount below 0
  TooLittle,  // not enough money where it is taken from
  TooLarge,   // the result would not fit its 8-character field
};

struct Balances {
  long long hand = 0;
  long long bank = 0;
};

// Moves `amount` from hand to bank (deposit) or from bank to hand (withdrawal); on a refusal
// nothing moves.
BankRefusal deposit(Balances& balances, long long amount);
BankRefusal withdraw(Balances& balances, long long amount);

Location royal_bank();

}  // namespace castle
