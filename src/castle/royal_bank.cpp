#include "castle/royal_bank.h"

#include <optional>

#include "castle/stats_screen.h"
#include "door/node_log.h"
#include "door/visit.h"
#include "gamedata/mail_news.h"
#include "gamedata/name_list.h"
#include "gamedata/player_record.h"
#include "gamedata/transfer_journal.h"
#include "host/runtime_error.h"
#include "host/text.h"
#include "term/key_input.h"
#include "term/line_input.h"
#include "term/screen_file.h"
#include "term/text_output.h"

namespace castle {

namespace {

const char* const kTooLarge = "`4That is more money than the books can hold; nothing was moved.";
// Another process kept its lock on a record past the door's wait (a host of the board lost while
// it held it): nothing was moved.
const char* const kFilesBusy = "`7 the game's files are busy, try again";

bool fits(long long value) {
  return gamedata::fits_field(value, gamedata::MoneyWidth);
}

BankRefusal move(long long& from, long long& to, long long amount) {
  if (amount < 0) return BankRefusal::Negative;
  if (from < amount) return BankRefusal::TooLittle;
  if (!fits(to + amount)) return BankRefusal::TooLarge;
  from -= amount;
  to += amount;
  return BankRefusal::None;
}

}  // namespace

long long bank_sum(std::string_view text) {
  return gamedata::whole_value(text);
}

std::string quoted_amount(long long amount) {
  return amount < 0 ? std::to_string(amount) : " " + std::to_string(amount);
}

BankRefusal deposit(Balances& balances, long long amount) {
  return move(balances.hand, balances.bank, amount);
}

BankRefusal withdraw(Balances& balances, long long amount) {
  return move(balances.bank, balances.hand, amount);
}

namespace {

gamedata::PlayerRecord& me() {
  return gamedata::players().Caller;
}

void say_and_wait(const std::string& text) {
  term::put_text(text + term::CRLF);
  term::press_any_key();
}

long long read_amount(const std::string& prompt) {
  term::put_text(prompt);
  term::draw_input_field(5);
  return bank_sum(term::read_line(5));
}

// Writes a sum back as whole-number text; a stored value whose rounding would not fit is left
// as it stands.
void write_sum(std::string& field, long long value) {
  gamedata::set_whole_field(field, value, gamedata::MoneyWidth);
}

// A deposit or withdrawal is made at once on the money as stored now (another node of the same
// character may have moved it), under the record's lock, and written; the whole-number texts are
// written back whether anything moved or not.
void deposit_or_withdraw(bool is_deposit) {
  const long long amount = read_amount(is_deposit ? "`$Deposit ?" : "`$Withdraw ?");
  std::optional<BankRefusal> refusal;  // stays empty when the record could not be changed
  bool failed = false;
  try {
    gamedata::save_caller_with([&](gamedata::PlayerRecord& record) {
      Balances balances{bank_sum(record.money_on_hand), bank_sum(record.money_in_bank)};
      refusal = is_deposit ? deposit(balances, amount) : withdraw(balances, amount);
      write_sum(record.money_on_hand, balances.hand);
      write_sum(record.money_in_bank, balances.bank);
      return true;
    });
  } catch (const host::RuntimeError& error) {
    refusal.reset();
    failed = true;
    door::log_error(error,
                    is_deposit ? "the deposit moved nothing" : "the withdrawal moved nothing");
  }
  if (!refusal && !failed) {
    door::log_note(std::string(is_deposit ? "the deposit" : "the withdrawal") +
                   " moved nothing: the caller's record could not be changed (gone from the "
                   "player file, or a sum would not fit its field)");
  }
  if (!refusal) {
    term::put_text(term::CRLF);
    say_and_wait(is_deposit ? "`4The bank could not record the deposit; nothing was moved."
                            : "`4The bank could not record the withdrawal; nothing was moved.");
  } else if (*refusal == BankRefusal::TooLarge) {
    term::put_text(term::CRLF);
    say_and_wait(kTooLarge);
  }
}

// Asks whom to send `amount` to, and whether to: the recipient's record as the name search read
// it, or nothing when the caller names no one, someone not there, themself, or says no.
std::optional<gamedata::PlayerRecord> ask_recipient(long long amount) {
  term::put_text(std::string(term::CRLF) + "`$Transfer to whom?" + term::CRLF);
  term::put_text("`$ ?");
  term::draw_input_field(16);
  term::set_colour(11, 4, 0);
  const std::string typed = term::read_line(15);
  term::put_text(std::string("`7") + term::CRLF + term::CRLF);
  if (host::trim_spaces(typed).empty()) return std::nullopt;

  const std::string accepted = gamedata::search_player_name(typed);
  // The search read the record it offered into OtherPlayer: it is not looked for again.
  if (accepted.empty() || (!gamedata::same_name(gamedata::players().OtherPlayer.name, accepted) &&
                           !gamedata::find_player(accepted))) {
    say_and_wait("`7 You can't find that person.  Try another name.");
    return std::nullopt;
  }
  if (gamedata::same_name(accepted, me().name)) {
    term::put_text(term::CRLF);
    say_and_wait("`8No idea!");
    return std::nullopt;
  }
  const gamedata::PlayerRecord other = gamedata::players().OtherPlayer;

  term::put_text("`7 Do you really want to send `$$" + quoted_amount(amount) + "`7 to `#" +
                 other.name + "? `%(Y/n) ");
  if (term::ask_yes_no() == "N") {
    say_and_wait("`7 You decide to keep your money.");
    return std::nullopt;
  }
  return other;
}

// Tells the caller what became of the transfer to `other` (a transfer sent says nothing more).
void tell_transfer_result(gamedata::TransferResult result, const gamedata::PlayerRecord& other) {
  switch (result) {
    case gamedata::TransferResult::Sent:
      return;
    case gamedata::TransferResult::NotEnoughMoney:
      say_and_wait("`4You don't have enough money on hand");
      return;
    case gamedata::TransferResult::NotFound:
      say_and_wait("`7 You can't find that person.  Try another name.");
      return;
    case gamedata::TransferResult::SharedMailFile:
      door::log_note("a transfer to " + other.name +
                     " was refused: the record lies past 999 and would share MAIL.999 with "
                     "record 999 (see docs/sysop.md)");
      say_and_wait("`4The bank cannot send a note to that player; nothing was moved.");
      return;
    case gamedata::TransferResult::WouldNotFit:
    case gamedata::TransferResult::BadAmount:
      say_and_wait(kTooLarge);
      return;
    case gamedata::TransferResult::Busy:
      say_and_wait(kFilesBusy);
      return;
    case gamedata::TransferResult::NotRecorded:
      say_and_wait("`4The bank could not record the transfer; nothing was moved.");
      return;
    case gamedata::TransferResult::Pending:
      say_and_wait("`4The bank could not record the transfer now; it will be finished later.");
      return;
  }
}

void transfer() {
  const long long amount = read_amount(std::string(term::CRLF) + "`$Transfer How much ?");
  const long long hand = bank_sum(me().money_on_hand);
  if (amount < 0) {
    term::put_text(term::CRLF);
    say_and_wait("`4You can only send an amount above nothing.");
    return;
  }
  if (hand < amount) {
    say_and_wait("`4You don't have enough money on hand");
    return;
  }
  // Nothing to send: no name asked, no mail written.
  if (amount == 0) return;

  const std::optional<gamedata::PlayerRecord> other = ask_recipient(amount);
  if (!other) return;
  // A first look at the recipient's balance as read; the transfer below checks it again under
  // the record's lock.
  if (!fits(bank_sum(other->money_in_bank) + amount)) {
    say_and_wait(kTooLarge);
    return;
  }

  // The purse is tested again on the money as stored now, and the caller's record, the
  // recipient's record and the mail line change together. The recipient's record is found again
  // by name under its lock, and the mail goes to that record's file: the record numbers of the
  // name search may be out of date by then (the main game's maintenance removes records).
  gamedata::TransferOrder order;
  order.node = door::visit().NodeNumber;
  order.recipient = other->name;
  order.recipient_at = static_cast<std::size_t>(gamedata::players().OtherNumber);
  order.amount = amount;
  order.mail_text =
      "`%" + me().name + "`7 sent `$$" + quoted_amount(amount) + "`7 to your bank account.";
  std::optional<host::RuntimeError> error;
  const gamedata::TransferResult result = gamedata::send_to_player(order, &error);
  if (error) {
    door::log_error(*error, result == gamedata::TransferResult::Pending
                                ? "the transfer is left in its journal, to be finished later"
                                : "the transfer moved nothing");
  }
  tell_transfer_result(result, *other);
}

}  // namespace

Location royal_bank() {
  term::draw_status_bar();
  term::show_screen_file(door::visit().CastleDir + "rbank.cns");
  term::goto_xy(1, 7);
  term::put_text("`7  Money on hand :`$" + me().money_on_hand + "`7       Money in Bank : `$" +
                 me().money_in_bank);
  term::goto_xy(1, 12);
  const std::string choice = term::ask_choice();
  if (choice == "G") return Location::CastleMenu;
  if (choice == "D") {
    deposit_or_withdraw(true);
  } else if (choice == "W") {
    deposit_or_withdraw(false);
  } else if (choice == "T") {
    transfer();
  } else if (choice == "V") {
    show_stats();
  }
  return Location::RoyalBank;
}

}  // namespace castle
