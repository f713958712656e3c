#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "../lock_holder.h"
#include "door_test.h"
#include "gamedata/player_record.h"
#include "gamedata/transfer_journal.h"
#include "host/text.h"

namespace {

using gamedata::PlayerRecord;

class TransferJournalTest : public GameFolderTest {
 protected:
  void SetUp() override {
    GameFolderTest::SetUp();
    sender_ = record("Anna", "500", "1000");
    recipient_ = record("Bert", "7", "2000");
    write_file("PLAYERS.DAT", sender_ + recipient_);
  }

  static std::string record(const std::string& name, const std::string& hand,
                            const std::string& bank) {
    PlayerRecord r = gamedata::parse_record(std::string(240, ' '));
    r.name = name;
    r.money_on_hand = hand;
    r.money_in_bank = bank;
    r.flags = "...................|";
    r.level = "3";
    r.forest_fights = "10";
    r.player_fights = "2";
    return gamedata::build_record(r, r.level);
  }

  // Anna sends 100 to Bert, with the mail line to MAIL.2.
  gamedata::TransferEntry entry() const {
    gamedata::TransferEntry e;
    e.sender = {"Anna", sender_, record("Anna", "400", "1000")};
    e.recipient = {"Bert", recipient_, record("Bert", "7", "2100")};
    e.mail_name = "MAIL.2";
    e.mail_length = file_bytes("MAIL.2").size();
    e.mail_line = "`%Anna`7 sent `$$ 100`7 to your bank account.\r\n";
    return e;
  }

  static std::string players() { return file_bytes("PLAYERS.DAT"); }

  std::string sender_;
  std::string recipient_;
};

TEST_F(TransferJournalTest, AJournalCutShortOrDamagedAnywhereIsNotTakenForATransfer) {
  const gamedata::TransferEntry e = entry();
  const std::string bytes = gamedata::encode_transfer(e);
  EXPECT_EQ(gamedata::decode_transfer(bytes), e);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(gamedata::decode_transfer(bytes.substr(0, length))) << "cut at " << length;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_FALSE(gamedata::decode_transfer(damaged)) << "byte " << at;
  }
  // The marks after the sum come back; bytes there that are no marks (a page the file system
  // had not written yet) are passed over.
  gamedata::TransferEntry marked = e;
  marked.marks = "Ss";
  EXPECT_EQ(gamedata::decode_transfer(gamedata::encode_transfer(marked)), marked);
  EXPECT_EQ(gamedata::decode_transfer(bytes + std::string("S\0\0R", 4))->marks, "SR");
}

TEST_F(TransferJournalTest, AJournalLeftBehindIsFinishedOnceAndRemoved) {
  write_file("MAIL.2", "an older line\r\n");
  const gamedata::TransferEntry e = entry();
  const std::string journal = gamedata::encode_transfer(e);
  // The node died after the mail line and the sender's record, before the recipient's.
  write_file("vocast-transfer.4", journal);
  write_file("MAIL.2", file_bytes("MAIL.2") + e.mail_line);
  write_file("PLAYERS.DAT", e.sender.after + recipient_);

  gamedata::recover_transfers();
  EXPECT_EQ(players(), e.sender.after + e.recipient.after);
  EXPECT_EQ(file_bytes("MAIL.2"), "an older line\r\n" + e.mail_line);
  EXPECT_FALSE(std::filesystem::exists("vocast-transfer.4"));

  // The same journal once more (as after a power cut before its removal reached the disk):
  // everything is done already, nothing is done twice.
  write_file("vocast-transfer.4", journal);
  gamedata::recover_transfers();
  EXPECT_EQ(players(), e.sender.after + e.recipient.after);
  EXPECT_EQ(file_bytes("MAIL.2"), "an older line\r\n" + e.mail_line);
  EXPECT_FALSE(std::filesystem::exists("vocast-transfer.4"));
}

TEST_F(TransferJournalTest, ARecordTheMainGameRewroteMeanwhileGetsOnlyTheMoney) {
  const gamedata::TransferEntry e = entry();
  write_file("vocast-transfer.1", gamedata::encode_transfer(e));
  // Before the recovery the main game raised Bert's experience and put money in his purse.
  std::string bert = recipient_;
  bert.replace(15, 8, "99      ");
  bert.replace(64, 8, "1234    ");
  write_file("PLAYERS.DAT", sender_ + bert);

  gamedata::recover_transfers();
  const PlayerRecord stored = gamedata::parse_record(players().substr(240));
  EXPECT_EQ(stored.money_in_bank, "2100");
  EXPECT_EQ(stored.money_on_hand, "99");
  EXPECT_EQ(stored.experience, "1234");
  EXPECT_EQ(players().substr(0, 240), e.sender.after);
  EXPECT_EQ(file_bytes("MAIL.2"), e.mail_line);
}

TEST_F(TransferJournalTest, AJournalNotWrittenWholeIsDroppedAndAForeignFileLeftAlone) {
  const std::string journal = gamedata::encode_transfer(entry());
  write_file("vocast-transfer.2", journal.substr(0, journal.size() - 3));
  write_file("vocast-transfer.3", "");
  write_file("vocast-transfer.5", "not a journal of the door's\r\n");
  std::map<std::string, gamedata::Recovered::How> hows;
  for (const gamedata::Recovered& r : gamedata::recover_transfers()) {
    hows[std::filesystem::path(r.path).filename().string()] = r.how;
  }
  EXPECT_EQ(hows, (std::map<std::string, gamedata::Recovered::How>{
                      {"vocast-transfer.2", gamedata::Recovered::Dropped},
                      {"vocast-transfer.3", gamedata::Recovered::Empty},
                      {"vocast-transfer.5", gamedata::Recovered::Foreign}}));
  EXPECT_EQ(players(), sender_ + recipient_);
  EXPECT_FALSE(std::filesystem::exists("MAIL.2"));
  EXPECT_FALSE(std::filesystem::exists("vocast-transfer.2"));
  EXPECT_FALSE(std::filesystem::exists("vocast-transfer.3"));
  EXPECT_TRUE(std::filesystem::exists("vocast-transfer.5"));
}

// A node that is alive holds its journal's lock while it transfers; the journal is left to it.
// Here it finishes on its own and removes the journal: the recovery that waited for the lock must
// then do nothing.
TEST_F(TransferJournalTest, ARunningNodesJournalIsLeftToIt) {
  const gamedata::TransferEntry e = entry();
  write_file("vocast-transfer.7", gamedata::encode_transfer(e));
  LockHolder node("vocast-transfer.7", {}, [](const LockHolder::Held&) {
    usleep(300'000);
    return unlink("vocast-transfer.7") == 0 ? 0 : 1;
  });
  ASSERT_TRUE(node.holding());
  gamedata::recover_transfers();
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(players(), sender_ + recipient_);
  EXPECT_FALSE(std::filesystem::exists("MAIL.2"));
}

// A start-up lists the data folder for journals an earlier version left there and for a copy of
// the journals' folder in another letter case until one listing finds neither; then it leaves a
// mark in the journals' folder and lists that folder alone. A journal in each place a stopped
// node can leave one is finished, and the mark is made only when the data folder was found clean.
TEST_F(TransferJournalTest, EveryPlaceAJournalCanBeIsLookedAtUntilTheDataFolderIsFoundClean) {
  const std::string mark = "vocast-transfers/" + std::string(gamedata::kDataFolderChecked);
  struct Case {
    const char* journal;               // where the stopped node's journal is
    std::vector<const char*> folders;  // made beforehand
    bool marked_before;
    bool marked_after_first;   // by the start that finished it
    bool marked_after_second;  // by the next start, which finds nothing
  };
  const Case cases[] = {
      {"vocast-transfer.4", {}, false, false, false},
      {"vocast-transfer.4", {"vocast-transfers"}, false, false, true},
      {"VOCAST-TRANSFERS/vocast-transfer.4", {"vocast-transfers"}, false, false, false},
      {"VOCAST-TRANSFERS/vocast-transfer.4", {}, false, false, false},
      {"vocast-transfers/vocast-transfer.4", {"vocast-transfers"}, false, true, true},
      {"vocast-transfers/vocast-transfer.4", {"vocast-transfers"}, true, true, true},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.journal) + (c.folders.empty() ? "" : ", folder made") +
                              (c.marked_before ? ", marked" : "");
    std::filesystem::remove_all("vocast-transfers");
    std::filesystem::remove_all("VOCAST-TRANSFERS");
    std::filesystem::create_directories(std::filesystem::path(c.journal).parent_path().empty()
                                            ? "."
                                            : std::filesystem::path(c.journal).parent_path());
    for (const char* folder : c.folders) std::filesystem::create_directories(folder);
    if (c.marked_before) write_file(mark, "");
    write_file("PLAYERS.DAT", sender_ + recipient_);
    std::filesystem::remove("MAIL.2");
    const gamedata::TransferEntry e = entry();
    write_file(c.journal, gamedata::encode_transfer(e));

    gamedata::recover_transfers();
    EXPECT_EQ(players(), e.sender.after + e.recipient.after) << where;
    EXPECT_EQ(file_bytes("MAIL.2"), e.mail_line) << where;
    // Another node's journal in the journals' folder is emptied (its node takes the name away).
    EXPECT_TRUE(!std::filesystem::exists(c.journal) || file_bytes(c.journal).empty()) << where;
    EXPECT_EQ(std::filesystem::exists(mark), c.marked_after_first) << where;
    gamedata::recover_transfers();
    EXPECT_EQ(std::filesystem::exists(mark), c.marked_after_second) << where;
    EXPECT_EQ(gamedata::data_folder_checked(), c.marked_after_second) << where;
    EXPECT_EQ(players(), e.sender.after + e.recipient.after) << where;
  }
}

// With the mark, a journal in the data folder (an earlier version run on the board after the
// mark was made) is no start-up's: the sysop's check lists every place and still names it.
TEST_F(TransferJournalTest, TheMarkLeavesTheDataFolderToTheCheck) {
  std::filesystem::create_directories("vocast-transfers");
  gamedata::recover_transfers();
  ASSERT_TRUE(gamedata::data_folder_checked());
  write_file("vocast-transfer.4", gamedata::encode_transfer(entry()));
  EXPECT_TRUE(gamedata::recover_transfers().empty());
  EXPECT_EQ(players(), sender_ + recipient_);
  EXPECT_EQ(gamedata::journal_files(), std::vector<std::string>{"./vocast-transfer.4"});
}

TEST_F(TransferJournalTest, JournalNamesAreTheNodesOwnAndCarryThePlayersTags) {
  const std::string anna = gamedata::journal_path(12, "Anna", "Bert");
  EXPECT_TRUE(anna.starts_with("./vocast-transfers/vocast-transfer.12.")) << anna;
  EXPECT_EQ(anna.size(), std::string("./vocast-transfers/vocast-transfer.12.").size() + 17) << anna;
  // Tags follow the names as they are compared: in any letter case.
  EXPECT_EQ(gamedata::journal_path(12, "ANNA", "bert"), anna);
  EXPECT_NE(gamedata::journal_path(12, "Bert", "Anna"), anna);
  const std::string name = std::filesystem::path(anna).filename().string();
  for (const std::string& good :
       {std::string("vocast-transfer.0"), std::string("VOCAST-TRANSFER.3"), name,
        host::ascii_upper(name)}) {
    EXPECT_TRUE(gamedata::is_journal_name(good)) << good;
  }
  for (const char* bad :
       {"vocast-transfer.", "vocast-transfer.3.tmp", "MAIL.3", "vocast-transfer.-1",
        "vocast-transfer.3.0123abcd", "vocast-transfer.3.0123abcd.0123abc",
        "vocast-transfer.3.0123abcd.0123abcg", "vocast-transfer.3.0123abcd.0123abcd.0"}) {
    EXPECT_FALSE(gamedata::is_journal_name(bad)) << bad;
  }
}

// Under the records' locks a save or transfer reads only the journals whose names carry one of
// its players' tags (or no tags, as an earlier version named them): the others are other
// players' transfers in progress.
TEST_F(TransferJournalTest, TheCheckUnderTheLocksReadsOnlyJournalsTaggedForItsPlayers) {
  std::filesystem::create_directories("vocast-transfers");
  const std::string journal = gamedata::encode_transfer(entry());
  const std::string others = gamedata::journal_path(3, "Cara", "Dirk");
  const struct {
    std::string path;
    std::size_t for_anna, for_bert;
  } cases[] = {
      {gamedata::journal_path(3, "Anna", "Bert"), 1, 1},
      {gamedata::journal_path(3, "Cara", "bert"), 0, 1},
      {"./vocast-transfers/vocast-transfer.3", 1, 1},
      {others, 0, 0},  // its bytes name Anna and Bert, but its name says it is not theirs
  };
  for (const auto& c : cases) {
    write_file(c.path, journal);
    EXPECT_EQ(gamedata::unfinished_journals_for({"ANNA"}).size(), c.for_anna) << c.path;
    EXPECT_EQ(gamedata::unfinished_journals_for({"Bert"}).size(), c.for_bert) << c.path;
    std::filesystem::remove(c.path);
  }
  // A journal of the node's own, whatever its players, is reported as left and nothing is read.
  write_file(others, journal);
  std::string left;
  EXPECT_TRUE(gamedata::unfinished_journals_for({"Anna"}, 3, &left).empty());
  EXPECT_EQ(left, others);
  left.clear();
  EXPECT_TRUE(gamedata::unfinished_journals_for({"Anna"}, 4, &left).empty());
  EXPECT_EQ(left, "");
}

}  // namespace
