// A bank transfer changes the sender's record, the recipient's record and the recipient's mail
// file together or not at all: the door is killed at every write of a transfer in turn, a write
// fails at every step in turn, the file system is full, one character on two nodes spends its
// purse twice, and nodes are killed at random while they send money round a ring. Each time the
// files are read back: no money lost or made, the mail line there exactly when the money moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bank_kills.h"
#include "gamedata/transfer_journal.h"
#include "test_castle_visit.h"

extern char** environ;

namespace {

namespace k = castle_e2e;
using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::to_confirmation;
using castle_e2e::Visit;
using namespace std::chrono_literals;
using bank_kills::bank_game;
using bank_kills::Call;
using bank_kills::describe;
using bank_kills::journals;
using bank_kills::kMail;
using bank_kills::moved_whole;
using bank_kills::node_journal;
using bank_kills::recipient;
using bank_kills::Strace;
using bank_kills::transfer_calls;

constexpr const char* kNotRecorded = "The bank could not record the transfer; nothing was moved.";

TEST(TransferJournal, KilledAtAnyWriteOfATransferMovesAllOrNothing) {
  bank_kills::kill_at_every_write();
}

// What a failing call gives: a full disk for writes, a refused open, an I/O error otherwise.
std::string failure_for(const std::string& call) {
  if (call == "openat") return "EACCES";
  if (call == "write" || call == "pwrite64") return "ENOSPC";
  return "EIO";
}

// Waits for either text after the visit's mark; the one that came first, or nothing.
std::optional<std::string> first_of(Visit& visit, const std::vector<std::string>& texts) {
  const auto until = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
  while (std::chrono::steady_clock::now() < until && visit.door().running()) {
    const std::string since = visit.since_mark();
    std::optional<std::string> first;
    std::size_t first_at = std::string::npos;
    for (const std::string& text : texts) {
      const auto at = since.find(text);
      if (at < first_at) {
        first = text;
        first_at = at;
      }
    }
    if (first) return first;
    visit.door().drain_for(5ms);
  }
  return std::nullopt;
}

TEST(TransferJournal, AFailedWriteAtAnyStepMovesNothingAndTheVisitGoesOn) {
  std::string why;
  const std::vector<Call> calls = transfer_calls(why);
  if (calls.empty()) GTEST_SKIP() << "strace cannot attach to the door here: " << why;
  int refused = 0;
  for (const Call& call : calls) {
    const std::string error = failure_for(call.name);
    SCOPED_TRACE(error + " at " + describe(call));
    Visit visit(bank_game());
    visit.enter();
    to_confirmation(visit);
    std::optional<std::string> shown;
    {
      Strace strace(visit.door().pid(), call.name,
                    call.name + ":error=" + error + ":when=" + std::to_string(call.nth),
                    "/dev/null");
      ASSERT_TRUE(strace.ok()) << strace.why();
      visit.door().send("y");
      shown = first_of(visit, {kNotRecorded, k::kBank});
    }
    ASSERT_TRUE(shown) << "neither the bank nor a message: " << visit.since_mark();
    if (*shown == kNotRecorded) {
      ++refused;
      // The sysop reads what failed and why.
      const std::string log = visit.game().read("vocast.log").value_or("");
      EXPECT_NE(log.find("(the transfer moved nothing)"), std::string::npos) << log;
      ASSERT_TRUE(visit.expect(kNotRecorded));
      ASSERT_TRUE(visit.expect(k::kPause));
      visit.door().send(" ");
    }
    ASSERT_TRUE(visit.at(k::kBank));
    // The visit goes on, and ends the ordinary way.
    ASSERT_TRUE(visit.step("g", k::kMenu));
    visit.leave();
    EXPECT_EQ(moved_whole(visit), *shown != kNotRecorded);
  }
  EXPECT_GT(refused, 0);
}

// The recipient's record cannot be written, and then the sender's cannot be put back either: the
// journal keeps the transfer, the caller is told it will be finished, and the save at the end of
// the visit finishes it before it writes the caller's record.
TEST(TransferJournal, ATransferThatCannotBePutBackIsFinishedLater) {
  Visit visit(bank_game());
  visit.enter();
  to_confirmation(visit);
  {
    // pwrite64 #1 writes the journal, #2 the sender's record, #3 its mark in the journal, #4 the
    // recipient's record, #5 the sender's again as it was.
    Strace strace(visit.door().pid(), "pwrite64", "pwrite64:error=EIO:when=4..5", "/dev/null");
    if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
    visit.door().send("y");
    ASSERT_TRUE(
        visit.expect("The bank could not record the transfer now; it will be finished later."));
  }
  ASSERT_TRUE(visit.expect(k::kPause));
  EXPECT_TRUE(gamedata::decode_transfer(visit.game().read(node_journal(1)).value_or("")));
  ASSERT_TRUE(visit.step(" ", k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_TRUE(moved_whole(visit));
  EXPECT_NE(visit.game()
                .read("vocast.log")
                .value_or("")
                .find("(the transfer is left in its journal, to be finished later)"),
            std::string::npos);
}

// A node killed after its journal was written, before the records changed; another node that was
// running all along writes one of those records next (its caller leaves, and the visit is saved).
// That node finishes the transfer first, with no start of the door in between.
TEST(TransferJournal, TheNextNodeToWriteTheRecordsFinishesAnUnfinishedTransfer) {
  bank_kills::next_node_finishes_a_killed_transfer();
}

TEST(TransferJournal, ARecoveryLeavesTheNodesNextJournalUnderItsName) {
  bank_kills::a_recovery_leaves_the_nodes_next_journal();
}

// The main game as a second process: takes the lock on `name`'s 240 bytes of PLAYERS.DAT, adds
// `change` to the money field at `field` (15 on hand, 23 in the bank) and writes the record back.
void main_game_adds(const e2e::GameFolder& game, const std::string& name, std::size_t field,
                    long long change) {
  const std::string players = game.read("PLAYERS.DAT").value();
  off_t at = -1;
  for (std::size_t i = 0; i + 240 <= players.size(); i += 240) {
    if (gamedata::parse_record(players.substr(i, 240)).name == name) at = static_cast<off_t>(i);
  }
  ASSERT_GE(at, 0) << name;
  LockHolder main_game(
      (game / "PLAYERS.DAT").string(), {at, 240}, [&](const LockHolder::Held& held) {
        char raw[240];
        if (pread(held.fd(), raw, 240, at) != 240) return 1;
        std::string text = std::to_string(std::atoll(std::string(raw + field, 8).c_str()) + change);
        text.resize(8, ' ');
        std::memcpy(raw + field, text.data(), 8);
        return pwrite(held.fd(), raw, 240, at) == 240 ? 0 : 2;
      });
  ASSERT_TRUE(main_game.holding());
  ASSERT_EQ(main_game.wait(), 0);
}

struct MeddledCase {
  const char* name;
  int killed_at;             // the pwrite64 the sending door is killed at: 2 the sender's record,
                             // 4 the recipient's (3 marks the sender's as written)
  bool sender_first;         // the sender's record before the recipient's in PLAYERS.DAT
  bool game_changes_sender;  // the main game takes 50 from Gandalf's purse, or else from
                             // Merewyn's bank, before a door recovers the transfer
};

class TransferMeddledWith : public ::testing::TestWithParam<MeddledCase> {};

// A node dies in the middle of a transfer; the caller plays the main game, which changes a
// balance the transfer moves; then a door starts and finishes the transfer. The main game's
// change and the transfer both count: no money made, none lost, the mail line once. A door that
// is then killed while it finishes the transfer, with the main game changing the same balance
// again before the next start, counts neither twice.
TEST_P(TransferMeddledWith, BothChangesCountOnce) {
  const MeddledCase& c = GetParam();
  e2e::GameSpec spec = bank_game();
  if (!c.sender_first) spec.players = {recipient("Merewyn", "2000"), caller_with("1000")};
  Visit visit(spec);
  const std::string mail_file = c.sender_first ? "MAIL.2" : "MAIL.1";
  visit.enter();
  to_confirmation(visit);
  {
    Strace strace(visit.door().pid(), "pwrite64",
                  "pwrite64:signal=KILL:when=" + std::to_string(c.killed_at), "/dev/null");
    if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
    visit.door().send("y");
    ASSERT_EQ(visit.door().wait_exit(), -SIGKILL);
  }
  ASSERT_TRUE(gamedata::decode_transfer(visit.game().read(node_journal(1)).value_or("")));
  const char* meddled = c.game_changes_sender ? "Gandalf" : "Merewyn";
  const std::size_t field = c.game_changes_sender ? 15 : 23;
  main_game_adds(visit.game(), meddled, field, -50);
  long long hand = 1000 - 100 - (c.game_changes_sender ? 50 : 0);
  long long bank = 2000 + 100 - (c.game_changes_sender ? 0 : 50);

  // Another start finishes the transfer and is killed at its first record write (after it
  // wrote the journal again with the balance the main game left, when the transfer's difference
  // was laid over it); then the main game changes the balance once more.
  const bool laid_over = c.killed_at == 2 || !c.game_changes_sender;
  {
    e2e::Door door(visit.game(), {.args = {"-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                           "inject=pwrite64:signal=KILL:when=" +
                                               std::string(laid_over ? "2" : "1"),
                                           VOCAST_BINARY, "N1"},
                                  .program = "strace"});
    ASSERT_EQ(door.wait_exit(), -SIGKILL);
  }
  ASSERT_TRUE(gamedata::decode_transfer(visit.game().read(node_journal(1)).value_or("")));
  main_game_adds(visit.game(), meddled, field, -10);
  (c.game_changes_sender ? hand : bank) -= 10;

  visit.enter();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, std::to_string(hand));
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, std::to_string(bank));
  EXPECT_EQ(visit.game().read(mail_file).value_or(""), kMail);
  EXPECT_EQ(journals(visit.game()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    KilledMidTransfer, TransferMeddledWith,
    ::testing::Values(MeddledCase{"AtSenderWriteSenderChanged", 2, true, true},
                      MeddledCase{"AtSenderWriteRecipientChanged", 2, true, false},
                      MeddledCase{"AtRecipientWriteSenderChanged", 4, true, true},
                      MeddledCase{"AtRecipientWriteRecipientChanged", 4, true, false},
                      MeddledCase{"RecipientFirstAtSenderWriteSenderChanged", 2, false, true},
                      MeddledCase{"RecipientFirstAtSenderWriteRecipientChanged", 2, false, false},
                      MeddledCase{"RecipientFirstAtRecipientWriteSenderChanged", 4, false, true},
                      MeddledCase{"RecipientFirstAtRecipientWriteRecipientChanged", 4, false,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer's journal is written under a name of its own and takes the journal's name only once
// it is whole and durable. A door killed at that rename has changed nothing: no record, no mail,
// no journal under the journal's name; the next start finishes nothing and moves nothing, and a
// second transfer goes through.
TEST(TransferJournal, KilledAtTheJournalsRenameMovesNothing) {
  Visit visit(bank_game());
  visit.enter();
  to_confirmation(visit);
  {
    Strace strace(visit.door().pid(), "rename,renameat,renameat2",
                  "rename,renameat,renameat2:signal=KILL:when=1", "/dev/null");
    if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
    visit.door().send("y");
    ASSERT_EQ(visit.door().wait_exit(), -SIGKILL);
  }
  EXPECT_FALSE(visit.game().exists(node_journal(1)));
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
  EXPECT_FALSE(visit.game().exists("MAIL.2"));

  visit.enter();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
  to_confirmation(visit);
  ASSERT_TRUE(visit.step("y", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "900");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2100");
  EXPECT_EQ(visit.game().read("MAIL.2").value_or(""), kMail);
  EXPECT_EQ(journals(visit.game()), std::vector<std::string>{});
}

// A journal an earlier door of this node left under its journal name, of a transfer between two
// other players, that shows up only once the door has started (its start finished nothing): the
// node's next journal takes that name by a rename, which must not replace it. The transfer sees
// it in the journals' folder under its records' locks, finishes it, and then goes through.
TEST(TransferJournal, AJournalThisNodeLeftIsFinishedBeforeTheNextTakesItsName) {
  gamedata::PlayerRecord ayla = recipient("Ayla", "0");
  ayla.money_on_hand = "300";
  gamedata::PlayerRecord bors = recipient("Bors", "700");
  Visit visit(castle_game(caller_with("1000"), {recipient("Merewyn", "2000"), ayla, bors}));
  visit.enter();
  gamedata::PlayerRecord ayla_after = ayla;
  ayla_after.money_on_hand = "250";
  gamedata::PlayerRecord bors_after = bors;
  bors_after.money_in_bank = "750";
  gamedata::TransferEntry entry;
  entry.sender = {"Ayla", gamedata::build_record(ayla, ayla.level),
                  gamedata::build_record(ayla_after, ayla.level)};
  entry.recipient = {"Bors", gamedata::build_record(bors, bors.level),
                     gamedata::build_record(bors_after, bors.level)};
  entry.mail_name = "MAIL.4";
  entry.mail_line = "`%Ayla`7 sent `$$ 50`7 to your bank account.\r\n";
  visit.game().write("vocast-transfers/vocast-transfer.1", gamedata::encode_transfer(entry));

  to_confirmation(visit);
  ASSERT_TRUE(visit.step("y", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_TRUE(moved_whole(visit));
  EXPECT_EQ(visit.record("Ayla").money_on_hand, "250");
  EXPECT_EQ(visit.record("Bors").money_in_bank, "750");
  EXPECT_EQ(visit.game().read("MAIL.4").value_or(""), entry.mail_line);
}

// A file of someone else's under this node's journal name is neither taken for a transfer nor
// removed: the transfer is refused, and the node log says which file is in the way.
TEST(TransferJournal, AForeignFileUnderTheJournalsNameIsLeftAndNothingMoves) {
  const std::string foreign = "the sysop's own notes\r\n";
  Visit visit(bank_game());
  visit.game().write("vocast-transfers/vocast-transfer.1", foreign);
  visit.enter();
  to_confirmation(visit);
  ASSERT_TRUE(visit.step("y", kNotRecorded));
  ASSERT_TRUE(visit.expect(k::kPause));
  ASSERT_TRUE(visit.step(" ", k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.game().read("vocast-transfers/vocast-transfer.1"), foreign);
  const std::string log = visit.game().read("vocast.log").value_or("");
  EXPECT_NE(log.find("vocast-transfer.1 is not a bank transfer journal"), std::string::npos) << log;
  EXPECT_NE(log.find("it holds something else"), std::string::npos) << log;
  const gamedata::PlayerRecord gandalf = visit.record("Gandalf");
  EXPECT_EQ(gandalf.money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
  EXPECT_FALSE(visit.game().exists("MAIL.2"));
}

// A deposit or a withdrawal whose record cannot be written, or not made durable (the record's
// write is a durable one: its failure is the write's), moves nothing, says so in one line, and the
// visit goes on to its ordinary end; also when putting the record back fails as well.
TEST(TransferJournal, ADepositOrWithdrawalThatCannotBeWrittenMovesNothing) {
  for (const auto& [key, prompt, message, when] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"d", "Deposit ?", "The bank could not record the deposit; nothing was moved.", "1"},
           {"w", "Withdraw ?", "The bank could not record the withdrawal; nothing was moved.", "1"},
           {"d", "Deposit ?", "The bank could not record the deposit; nothing was moved.", "1+"},
           {"w", "Withdraw ?", "The bank could not record the withdrawal; nothing was moved.",
            "1+"}}) {
    const std::string call = "pwrite64";
    SCOPED_TRACE(prompt + " with " + call + " failing at " + when);
    Visit visit(bank_game());
    visit.enter();
    ASSERT_TRUE(visit.step("r", k::kBank));
    ASSERT_TRUE(visit.step(key, prompt));
    ASSERT_TRUE(visit.expect(k::kLineCursor));
    {
      Strace strace(visit.door().pid(), call, call + ":error=EIO:when=" + when, "/dev/null");
      if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
      visit.door().send("500\r");
      ASSERT_TRUE(visit.expect(message));
    }
    ASSERT_TRUE(visit.expect(k::kPause));
    ASSERT_TRUE(visit.step(" ", k::kBank));
    ASSERT_TRUE(visit.expect(k::kPrompt));
    visit.door().drain_for(100ms);
    EXPECT_EQ(visit.door().caller_screen().row(7),
              "  Money on hand :1000       Money in Bank : 5000");
    ASSERT_TRUE(visit.step("g", k::kMenu));
    visit.leave();
    EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
    EXPECT_EQ(visit.record("Gandalf").money_in_bank, "5000");
    EXPECT_NE(visit.game().read("vocast.log").value_or("").find("moved nothing"),
              std::string::npos);
  }
}

struct DurableCase {
  const char* name;
  const char* keys;    // from the bank prompt on; "G" at the castle menu for the visit's end
  const char* prompt;  // the bank asks for the amount with this ("" for the end)
};

class MoneyWrite : public ::testing::TestWithParam<DurableCase> {};

// Every write of the caller's money (a deposit, a withdrawal, the save at the end of the visit)
// reaches the disk (PLAYERS.DAT written through a descriptor opened for durable writes, or an
// fsync after the write, under the record's lock) before the door answers or ends: a power cut
// after the caller saw the bank's answer does not take the money back.
TEST_P(MoneyWrite, IsMadeDurableBeforeTheAnswer) {
  const DurableCase& c = GetParam();
  Visit visit(bank_game());
  visit.enter();
  const bool at_end = std::string_view(c.keys) == "G";
  if (!at_end) {
    ASSERT_TRUE(visit.step("r", k::kBank));
    ASSERT_TRUE(visit.step(c.keys, c.prompt));
    ASSERT_TRUE(visit.expect(k::kLineCursor));
  }
  const std::string log = (visit.game() / "strace-players.log").string();
  {
    Strace strace(visit.door().pid(), "openat,pwrite64,fsync,fdatasync", "", log);
    if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
    if (at_end) {
      visit.door().send("G");
      // Its exit status is not looked at: a leak check at the end cannot run under strace.
      visit.door().wait_exit();
    } else {
      visit.door().send("400\r");
      ASSERT_TRUE(visit.at(k::kBank));
    }
  }
  // Descriptors of PLAYERS.DAT, and whether each was opened for durable writes (O_DSYNC; O_SYNC
  // includes it). Any call on another file is none of this test's business.
  std::map<std::string, bool> players_fds;
  bool unsynced = false;
  bool written = false;
  const std::string traced = visit.game().read("strace-players.log").value_or("");
  std::istringstream lines(traced);
  for (std::string line; std::getline(lines, line);) {
    const auto paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("---")) continue;
    const std::string call = line.substr(0, paren);
    const std::string fd = line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
    if (call == "openat") {
      const auto equals = line.rfind("= ");
      const std::string opened = equals == std::string::npos ? "" : line.substr(equals + 2);
      if (line.find("PLAYERS.DAT\"") == std::string::npos) {
        players_fds.erase(opened);
      } else {
        players_fds[opened] =
            line.find("O_DSYNC") != std::string::npos || line.find("O_SYNC") != std::string::npos;
      }
    } else if (!players_fds.contains(fd)) {
      continue;
    } else if (call == "pwrite64") {
      written = true;
      if (!players_fds[fd]) unsynced = true;
    } else if (call == "fsync" || call == "fdatasync") {
      unsynced = false;
    }
  }
  ASSERT_TRUE(written) << "the record was not written\n" << traced;
  EXPECT_FALSE(unsynced) << "a write of the record neither durable itself nor synced after it\n"
                         << traced;
}

INSTANTIATE_TEST_SUITE_P(Paths, MoneyWrite,
                         ::testing::Values(DurableCase{"Deposit", "d", "Deposit ?"},
                                           DurableCase{"Withdrawal", "w", "Withdraw ?"},
                                           DurableCase{"EndOfTheVisit", "G", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one character on two nodes --------------------------------------------------------------

struct TwiceCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> steps;  // from the bank prompt on, each node
  const char* second_sees;  // what the second node shows after its last step
  const char* hand;         // Gandalf's purse and bank afterwards
  const char* bank;
  const char* merewyn_bank;
  const char* mail;
};

class OneCharacterOnTwoNodes : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(OneCharacterOnTwoNodes, SpendsItsMoneyOnce) {
  const TwiceCase& c = GetParam();
  e2e::GameFolder game;
  for (int node = 1; node <= 2; ++node) {
    e2e::GameSpec spec = bank_game();
    spec.node = node;
    spec.link.drop_file = "DROP" + std::to_string(node) + ".SYS";
    e2e::write_game(game, spec);
  }
  std::array<std::optional<k::NodeCaller>, 2> nodes;
  for (int n = 0; n < 2; ++n) {
    nodes[n].emplace(game, n + 1);
    k::NodeCaller& node = *nodes[n];
    ASSERT_EQ(node.expect(k::kPause), "");
    ASSERT_EQ(node.step(" ", k::kMenu), "");
    ASSERT_EQ(node.expect(k::kPrompt), "");
    ASSERT_EQ(node.step("r", k::kBank), "");
    ASSERT_EQ(node.expect(k::kPrompt), "");
  }
  // Both nodes come as far as the last key; then the first one presses it, then the second.
  for (auto& node : nodes) {
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
      ASSERT_EQ(node->step(c.steps[i].first, c.steps[i].second), "");
    }
  }
  ASSERT_EQ(nodes[0]->step(c.steps.back().first, k::kBank), "");
  ASSERT_EQ(nodes[0]->expect(k::kPrompt), "");
  ASSERT_EQ(nodes[1]->step(c.steps.back().first, c.second_sees), "");
  if (std::string_view(c.second_sees) != k::kBank) {
    ASSERT_EQ(nodes[1]->expect(k::kPause), "");
    ASSERT_EQ(nodes[1]->step(" ", k::kBank), "");
  }
  ASSERT_EQ(nodes[1]->expect(k::kPrompt), "");
  // The second node shows the money as it is now stored.
  nodes[1]->door().drain_for(100ms);
  EXPECT_EQ(nodes[1]->door().caller_screen().row(7),
            std::string("  Money on hand :") + c.hand + "       Money in Bank : " + c.bank);
  for (auto& node : nodes) {
    ASSERT_EQ(node->step("g", k::kMenu), "");
    ASSERT_EQ(node->expect(k::kPrompt), "");
    node->door().send("G");
    EXPECT_EQ(node->door().wait_exit(), 0);
  }
  const std::string players = game.read("PLAYERS.DAT").value();
  const gamedata::PlayerRecord gandalf = gamedata::parse_record(players.substr(0, 240));
  const gamedata::PlayerRecord merewyn = gamedata::parse_record(players.substr(240, 240));
  EXPECT_EQ(gandalf.money_on_hand, c.hand);
  EXPECT_EQ(gandalf.money_in_bank, c.bank);
  EXPECT_EQ(merewyn.money_in_bank, c.merewyn_bank);
  EXPECT_EQ(game.read("MAIL.2").value_or(""), c.mail);
}

INSTANTIATE_TEST_SUITE_P(
    WholePurse, OneCharacterOnTwoNodes,
    ::testing::Values(TwiceCase{"Transfer",
                                {{"t", "Transfer How much ?"},
                                 {"", k::kLineCursor},
                                 {"1000\r", "Transfer to whom?"},
                                 {"", k::kLineCursor},
                                 {"merewyn\r", "Do you mean"},
                                 {"y", "Do you really want to send"},
                                 {"y", ""}},
                                "You don't have enough money on hand",
                                "0",
                                "5000",
                                "3000",
                                "`%Gandalf`7 sent `$$ 1000`7 to your bank account.\r\n"},
                      TwiceCase{"Deposit",
                                {{"d", "Deposit ?"}, {"", k::kLineCursor}, {"1000\r", ""}},
                                k::kBank,
                                "0",
                                "6000",
                                "2000",
                                ""},
                      TwiceCase{"Withdrawal",
                                {{"w", "Withdraw ?"}, {"", k::kLineCursor}, {"5000\r", ""}},
                                k::kBank,
                                "6000",
                                "0",
                                "2000",
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a full file system ----------------------------------------------------------------------

// A small tmpfs of the test's own, mounted for the data folder; nothing when it cannot mount.
class SmallDisk {
 public:
  SmallDisk() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vocast-full-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      why_ = std::string("cannot mount a small tmpfs for a full disk: ") + std::strerror(errno);
      rmdir(path_.c_str());
      path_.clear();
    }
  }
  ~SmallDisk() {
    if (path_.empty()) return;
    umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return !path_.empty(); }
  const std::string& why() const { return why_; }
  std::string folder() const { return path_ + "/"; }

  // Fills the disk, then frees `pages` pages of it again.
  void fill_leaving(int pages) {
    const std::string filler = path_ + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    off_t size = 0;
    for (;;) {
      const ssize_t n = write(fd, block.data(), block.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    size -= size % 4096;
    ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, size - pages * 4096)), 0);
    close(fd);
  }
  void empty_filler() { unlink((path_ + "/filler").c_str()); }

 private:
  std::string path_;
  std::string why_ = "cannot make a folder for the tmpfs";
};

class FullDisk : public ::testing::TestWithParam<int> {};

TEST_P(FullDisk, ATransferMovesNothingAndSaysSo) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Visit visit(bank_game(disk.folder()));
  visit.enter();
  to_confirmation(visit);
  disk.fill_leaving(GetParam());
  visit.door().send("y");
  ASSERT_TRUE(visit.expect(kNotRecorded));
  ASSERT_TRUE(visit.expect(k::kPause));
  ASSERT_TRUE(visit.step(" ", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  visit.door().drain_for(100ms);
  EXPECT_EQ(visit.door().caller_screen().row(7),
            "  Money on hand :1000       Money in Bank : 5000");
  disk.empty_filler();
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_FALSE(moved_whole(visit, disk.folder()));
}

// No page left: the journal cannot be written. One page left: the journal fits, the mail line
// does not.
INSTANTIATE_TEST_SUITE_P(PagesLeft, FullDisk, ::testing::Values(0, 1));

// A full disk when the door starts on a new day: TheDate.Dat, which the door replaces, keeps
// the old date; the next start, with space again, runs the maintenance and writes today's.
TEST(FullDiskAtTheStart, TheDateKeepsItsOldDate) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  e2e::GameFolder game(disk.folder());
  e2e::GameSpec spec = bank_game();
  spec.the_date = "01-01-1990";
  e2e::write_game(game, spec);
  disk.fill_leaving(0);
  {
    e2e::Door door(game, {.args = {"N1"}});
    EXPECT_TRUE(door.wait_for("ERROR code:")) << door.received();
    door.wait_exit();
  }
  EXPECT_EQ(game.read("TheDate.Dat"), "01-01-1990\r\n");
  disk.empty_filler();
  e2e::Door again(game, {.args = {"N1"}});
  ASSERT_TRUE(again.wait_for(k::kPause)) << again.received();
  again.close_caller();
  again.wait_exit();
  EXPECT_EQ(game.read("TheDate.Dat"), e2e::today() + "\r\n");
}

// The disk is full just as the TimeLeft file is written at the end of a visit (the write of the
// file, or of the door's new file for it, fails with ENOSPC): the file keeps its old bytes, and
// the next start reads it.
TEST(FullDiskAtTheEnd, TheTimeLeftFileKeepsItsOldBytes) {
  Visit visit(bank_game());
  const std::string before = visit.game().read("TimeLeft.1").value();
  visit.enter();
  {
    const std::string pid = std::to_string(visit.door().pid());
    const std::string file = (visit.game() / "TimeLeft.1").string();
    const std::string replacement = (visit.game() / (".TimeLeft.1.vocast-" + pid + "-0")).string();
    Strace strace(visit.door().pid(), "write,pwrite64", "write,pwrite64:error=ENOSPC", "/dev/null",
                  {file, replacement});
    if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
    visit.door().send("G");
    visit.door().wait_exit();
  }
  EXPECT_EQ(visit.game().read("TimeLeft.1"), before);
  EXPECT_NE(visit.game().read("vocast.log").value_or("").find("TimeLeft.1"), std::string::npos);
  e2e::Door again(visit.game(), {.args = {"N1"}});
  ASSERT_TRUE(again.wait_for(k::kPause)) << again.received();
  EXPECT_EQ(again.received().find("ERROR code:"), std::string::npos) << again.received();
  again.close_caller();
  again.wait_exit();
}

// --- nodes killed at random in a ring --------------------------------------------------------

constexpr int kRingNodes = 6;
constexpr int kTrials = 300;  // kills in all, spread over the nodes
constexpr long long kRingHand = 100000;
constexpr long long kRingBank = 5000;
const std::array<std::string, kRingNodes> kRing = {"Alda", "Bern", "Cyne", "Dorn", "Edda", "Fara"};

// Plays one node: visits, each making transfers to the next node's player until this node is
// killed at a random moment, often while a transfer is being written.
std::string play_and_get_killed(const e2e::GameFolder& game, int node, int trials, unsigned seed) {
  std::mt19937 random(seed);
  const std::string to = kRing[static_cast<std::size_t>(node % kRingNodes)];
  for (int trial = 0; trial < trials; ++trial) {
    k::NodeCaller caller(game, node);
    const int transfers = std::uniform_int_distribution<int>(0, 3)(random);
    // Some kills come during start-up, where an earlier kill's journal is being finished.
    const bool at_start = std::uniform_int_distribution<int>(0, 9)(random) == 0;
    std::string failed;
    if (!at_start) {
      failed = caller.expect(k::kPause);
      if (failed.empty()) failed = caller.step(" ", k::kMenu);
      if (failed.empty()) failed = caller.expect(k::kPrompt);
      if (failed.empty()) failed = caller.step("r", k::kBank);
      if (failed.empty()) failed = caller.expect(k::kPrompt);
      for (int i = 0; failed.empty() && i <= transfers; ++i) {
        const long long amount = std::uniform_int_distribution<int>(1, 50)(random);
        const std::pair<std::string, std::string_view> steps[] = {
            {"t", "Transfer How much ?"},
            {"", k::kLineCursor},
            {std::to_string(amount) + "\r", "Transfer to whom?"},
            {"", k::kLineCursor},
            {to + "\r", "Do you mean "},
            {"y", "Do you really want to send"},
        };
        for (const auto& [keys, text] : steps) {
          if (failed.empty()) failed = caller.step(keys, text);
        }
        if (!failed.empty()) break;
        caller.door().send("y");
        if (i == transfers) break;  // the last one is killed in flight
        failed = caller.expect(k::kBank);
        if (failed.empty()) failed = caller.expect(k::kPrompt);
      }
    }
    if (!failed.empty()) return "node " + std::to_string(node) + ": " + failed;
    // A random moment within the next few milliseconds, the time a transfer takes.
    const long delay_us = std::uniform_int_distribution<long>(0, 4000)(random);
    const timespec delay{0, delay_us * 1000};
    ppoll(nullptr, 0, &delay, nullptr);
    kill(caller.door().pid(), SIGKILL);
    caller.door().wait_exit();
  }
  return {};
}

TEST(TransferJournal, NodesKilledAtRandomInARingLoseAndMakeNothing) {
  e2e::GameFolder game;
  std::vector<gamedata::PlayerRecord> records;
  for (const std::string& name : kRing) {
    gamedata::PlayerRecord record =
        caller_with(std::to_string(kRingHand), std::to_string(kRingBank));
    record.name = name;
    records.push_back(record);
  }
  k::write_node_per_player(game, records);

  std::array<std::string, kRingNodes> failures;
  std::vector<std::thread> nodes;
  const unsigned seed = std::random_device{}();
  for (int node = 1; node <= kRingNodes; ++node) {
    nodes.emplace_back([&, node] {
      failures[node - 1] = play_and_get_killed(game, node, kTrials / kRingNodes, seed + node);
    });
  }
  for (std::thread& t : nodes) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "") << "seed " << seed;

  // One more start finishes whatever the last kills left (the journals of other nodes than its
  // own are emptied: their names are their nodes' to take away).
  {
    k::NodeCaller last(game, 1);
    ASSERT_EQ(last.expect(k::kPause), "");
  }
  EXPECT_EQ(bank_kills::journals_with_bytes(game), std::vector<std::string>{});

  // Every player's money, and the money the mail files say moved.
  const std::string players = game.read("PLAYERS.DAT").value();
  ASSERT_EQ(players.size(), kRingNodes * gamedata::RecordLength);
  std::map<std::string, long long> sent;
  std::map<std::string, long long> received;
  long long total = 0;
  for (int i = 0; i < kRingNodes; ++i) {
    const std::string_view raw = std::string_view(players).substr(i * 240, 240);
    EXPECT_EQ(raw[55], '|') << kRing[i];
    EXPECT_EQ(raw.substr(238), "  ") << kRing[i];
    const std::string mail = game.read("MAIL." + std::to_string(i + 1)).value_or("");
    for (std::size_t at = 0; at < mail.size();) {
      const std::size_t end = mail.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "MAIL." << i + 1 << " ends inside a line";
      const std::string line = mail.substr(at, end - at);
      at = end + 2;
      // "`%<sender>`7 sent `$$ <amount>`7 to your bank account."
      const auto from_end = line.find("`7 sent `$$ ");
      ASSERT_TRUE(line.starts_with("`%") && from_end != std::string::npos) << line;
      const std::string from = line.substr(2, from_end - 2);
      const long long amount = std::atoll(line.c_str() + from_end + 12);
      sent[from] += amount;
      received[kRing[i]] += amount;
    }
  }
  for (int i = 0; i < kRingNodes; ++i) {
    const gamedata::PlayerRecord stored =
        gamedata::parse_record(std::string_view(players).substr(i * 240, 240));
    const long long hand = gamedata::whole_value(stored.money_on_hand);
    const long long bank = gamedata::whole_value(stored.money_in_bank);
    EXPECT_EQ(kRingHand - hand, sent[kRing[i]]) << kRing[i] << ": purse against mail sent";
    EXPECT_EQ(bank - kRingBank, received[kRing[i]]) << kRing[i] << ": bank against mail";
    total += hand + bank;
  }
  EXPECT_EQ(total, kRingNodes * (kRingHand + kRingBank));
  long long moved = 0;
  for (const auto& [name, amount] : sent) moved += amount;
  EXPECT_GT(moved, 0) << "no transfer went through at all";
}

}  // namespace

// A journal whose node keeps its lock past the wait (a node on a host that is hung, or cut off
// from the shared folder) holds no start up for good: the door waits its bounded time, notes the
// journal in the node log, leaves it and opens the castle.
TEST(TransferJournal, AJournalHeldPastTheWaitIsLeftAndTheStartGoesOn) {
  Visit visit(bank_game());
  visit.game().write("vocast-transfer.2", "");
  e2e::RecordLockHolder holder((visit.game() / "vocast-transfer.2").string(), 1, 1);
  ASSERT_TRUE(holder.holding());
  e2e::Door door(visit.game(), {.args = {"N1"}});
  ASSERT_TRUE(door.wait_for(k::kPause, 30s)) << door.received();
  door.send(" ");
  ASSERT_TRUE(door.wait_for(k::kMenu));
  door.send("G");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_TRUE(visit.game().exists("vocast-transfer.2"));
  const std::string log = visit.game().read("vocast.log").value_or("");
  EXPECT_NE(log.find("vocast-transfer.2 stays locked by its node past the wait"), std::string::npos)
      << log;
}
