// Files the door writes in the game folder are never reached through a symbolic link planted in
// their place, and what the door drops or refuses on its own leaves its line in the node log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::to_confirmation;
using castle_e2e::Visit;
using namespace std::chrono_literals;

gamedata::PlayerRecord merewyn() {
  gamedata::PlayerRecord record = e2e::sample_player("Merewyn");
  record.money_in_bank = "2000";
  return record;
}

std::string node_log(const e2e::GameFolder& game) {
  return game.read("vocast.log").value_or("");
}

// --- links in a file's place ---------------------------------------------------------------------

struct LinkCase {
  const char* name;
  const char* file;                  // the file of the game folder replaced by a link
  bool dangling;                     // the link points to nothing (else to a file of the test's)
  std::function<void(Visit&)> play;  // what the caller does, from the castle menu to the end
};

class LinkInAFilesPlace : public ::testing::TestWithParam<LinkCase> {};

// Someone who may write in the game folder puts a link where the door writes a file, pointing at
// a file of someone else's (or at a name where a file would be created): the door writes neither
// through the link nor the link's target, and says why in the node log.
TEST_P(LinkInAFilesPlace, IsNotWrittenThrough) {
  const LinkCase& c = GetParam();
  Visit visit(castle_game(caller_with("1000"), {merewyn()}));
  e2e::GameFolder elsewhere;
  const std::filesystem::path target = elsewhere / "someone-elses";
  // What stands at the link's target: for a file the door reads before it writes it, bytes it
  // reads well.
  const std::string theirs = visit.game().read(c.file).value_or("someone else's bytes\r\n");
  if (!c.dangling) elsewhere.write("someone-elses", theirs);
  const std::filesystem::path link = visit.game() / c.file;
  std::filesystem::remove(link);
  std::filesystem::create_symlink(target, link);

  if (std::string_view(c.file) == "Invent.1") {
    // Made at the start: the start fails rather than create the link's target.
    e2e::Door door(visit.game(), {.args = {"N1"}});
    EXPECT_TRUE(door.wait_for("ERROR code:")) << door.received();
    door.wait_exit();
  } else {
    visit.enter();
    c.play(visit);
  }
  if (c.dangling) {
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was created";
  } else {
    EXPECT_EQ(elsewhere.read("someone-elses"), theirs);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  if (std::string_view(c.file) != "vocast.log") {
    EXPECT_NE(node_log(visit.game()).find(std::string(c.file) + ": it is a symbolic link"),
              std::string::npos)
        << node_log(visit.game());
  }
}

void just_leave(Visit& visit) {
  visit.door().send("G");
  visit.door().wait_exit();
}

void send_money(Visit& visit) {
  to_confirmation(visit);
  ASSERT_TRUE(visit.step("y", "The bank could not record the transfer; nothing was moved."));
  visit.door().send(" ");
  ASSERT_TRUE(visit.at(k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  just_leave(visit);
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "1000");
  EXPECT_EQ(visit.record("Merewyn").money_in_bank, "2000");
}

void announce(Visit& visit) {
  ASSERT_TRUE(visit.step("s", "announcement in the daily news?"));
  ASSERT_TRUE(visit.step("y", "What would you like to say?"));
  visit.door().send("Hello\r");
  visit.door().wait_exit();  // the run-time error ends the visit
}

INSTANTIATE_TEST_SUITE_P(
    Files, LinkInAFilesPlace,
    ::testing::Values(LinkCase{"TheMailFile", "MAIL.2", false, send_money},
                      LinkCase{"TheNews", "NEWS.ASC", false, announce},
                      LinkCase{"TheNodeLog", "vocast.log", false, just_leave},
                      LinkCase{"TheTimeLeftFile", "TimeLeft.1", false, just_leave},
                      LinkCase{"ADanglingInventory", "Invent.1", true, just_leave}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder on the way that is a link (the sysop's data folder kept elsewhere) is followed.
TEST(LinkedDataFolder, IsUsedAsEver) {
  e2e::GameFolder elsewhere;
  e2e::GameSpec spec = castle_game(caller_with("1000"));
  spec.data_dir = "DATA\\";
  Visit visit(spec);
  std::filesystem::rename(visit.game() / "DATA", elsewhere / "DATA");
  std::filesystem::create_directory_symlink(elsewhere / "DATA", visit.game() / "DATA");
  visit.enter();
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.step("d", "Deposit ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("400\r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  EXPECT_EQ(visit.record("Gandalf").money_on_hand, "600");
  EXPECT_EQ(elsewhere.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
}

// --- what the node log must say --------------------------------------------------------------

// The main game removes the caller's record during the visit (its maintenance compacted the
// player file): the deposit that finds no record, and the save at the end, say so in the node log.
TEST(NodeLog, ASaveWithoutItsRecordAndTheRefusedDepositAreNoted) {
  Visit visit(castle_game(caller_with("1000"), {merewyn()}));
  visit.enter();
  const std::string players = visit.game().read("PLAYERS.DAT").value();
  visit.game().write("PLAYERS.DAT", players.substr(gamedata::RecordLength));
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.step("d", "Deposit ?"));
  ASSERT_TRUE(visit.expect(k::kLineCursor));
  ASSERT_TRUE(visit.step("400\r", "The bank could not record the deposit; nothing was moved."));
  visit.door().send(" ");
  ASSERT_TRUE(visit.at(k::kBank));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  visit.leave();
  const std::string log = node_log(visit.game());
  EXPECT_NE(log.find("note: the deposit moved nothing: the caller's record could not be changed"),
            std::string::npos)
      << log;
  std::size_t saves = 0;
  for (std::size_t at = log.find("note: the save of Gandalf wrote nothing");
       at != std::string::npos; at = log.find("note: the save of Gandalf wrote nothing", at + 1)) {
    ++saves;
  }
  EXPECT_GE(saves, 2u) << "the deposit's save and the one at the end: " << log;
  EXPECT_EQ(visit.game().read("PLAYERS.DAT"), players.substr(gamedata::RecordLength));
}

// The watch folder is someone else's (or open to others): the node runs without a watch socket,
// and the node log says why, not only the node's console.
TEST(NodeLog, AWatchFolderNotTheDoorsOwnIsNoted) {
  Visit visit(castle_game(caller_with("1000")));
  const std::filesystem::path planted = visit.game() / "vocast";
  std::filesystem::create_directory(planted);
  chmod(planted.c_str(), 0777);
  visit.enter({"XDG_RUNTIME_DIR=" + visit.game().path().string()});
  visit.leave();
  EXPECT_NE(node_log(visit.game())
                .find("note: the node cannot be watched: the folder " + planted.string() +
                      " is not the door's own with mode 0700"),
            std::string::npos)
      << node_log(visit.game());
}

// The board hangs up and the door is held past its grace in a write of the player file (a file
// system that does not answer): the door is stopped, and its end line says so.
TEST(NodeLog, ADoorStoppedAtTheEndOfItsGraceWritesItsEndLine) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter();
  const pid_t pid = visit.door().pid();
  std::vector<std::string> args = {"strace",
                                   "-p",
                                   std::to_string(pid),
                                   "-o",
                                   "/dev/null",
                                   "-P",
                                   (visit.game() / "PLAYERS.DAT").string(),
                                   "-e",
                                   "trace=pwrite64",
                                   "-e",
                                   "inject=pwrite64:delay_enter=12000000"};
  e2e::Door strace(visit.game(), {.args = std::vector<std::string>(args.begin() + 1, args.end()),
                                  .caller = false,
                                  .program = "strace"});
  // strace says it attached on its standard error.
  ASSERT_TRUE(strace.wait_for_err("attached", 10s)) << strace.err();
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_EQ(visit.door().wait_exit(30s), 0);
  const std::string log = node_log(visit.game());
  EXPECT_NE(log.find("end: the board's hang-up signal (SIGHUP or SIGTERM): the door did not end "
                     "within its grace and was stopped"),
            std::string::npos)
      << log;
}

}  // namespace

namespace {

// `vocast check` warns of a game folder every user may write in.
TEST(CheckOfTheGameFolder, WarnsWhenEveryUserMayWriteInIt) {
  e2e::GameSpec spec = castle_game(caller_with("1000"));
  spec.data_dir = "DATA\\";
  e2e::GameFolder game;
  e2e::write_game(game, spec);
  for (const bool open_to_all : {false, true}) {
    SCOPED_TRACE(open_to_all ? "open to all" : "the owner's");
    chmod((game / "DATA").c_str(), open_to_all ? 0777 : 0755);
    e2e::Door check(game, {.args = {"check", "N1"}, .caller = false});
    check.wait_exit();
    check.drain_for(0ms);
    const std::string warning =
        std::filesystem::canonical(game / "DATA").string() + "/ can be written by every user";
    EXPECT_EQ(check.out().find(warning) != std::string::npos, open_to_all) << check.out();
  }
}

}  // namespace

namespace {

// A watch socket of the sysop's own path: between its bind and the door's look at it, someone
// puts a link to a file of theirs in its place. The door changes nothing through the link (the
// file keeps its mode), runs without a watch socket and says so in the node log.
TEST(WatchSocket, ALinkPutInItsPlaceAfterTheBindIsNotFollowed) {
  Visit visit(castle_game(caller_with("1000")));
  const std::filesystem::path socket = visit.game() / "node1.sock";
  visit.game().write("vocast.ini", "watch_socket = " + socket.string() + "\n");
  e2e::GameFolder elsewhere;
  elsewhere.write("theirs", "their file\n");
  const std::filesystem::path theirs = elsewhere / "theirs";
  ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
  // The door is held for two seconds as its bind returns.
  e2e::Door door(visit.game(), {.args = {"-o", "/dev/null", "-e", "trace=bind", "-e",
                                         "inject=bind:delay_exit=2000000", VOCAST_BINARY, "N1"},
                                .program = "strace"});
  const auto until = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
  while (!std::filesystem::is_socket(std::filesystem::symlink_status(socket)) &&
         std::chrono::steady_clock::now() < until)
    door.drain_for(5ms);
  ASSERT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(socket)));
  const std::filesystem::path link = visit.game() / "link";
  std::filesystem::create_symlink(theirs, link);
  std::filesystem::rename(link, socket);
  ASSERT_TRUE(door.wait_for(k::kPause)) << door.received();
  door.close_caller();
  door.wait_exit();
  struct stat st {};
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(socket));
  EXPECT_NE(node_log(visit.game()).find("note: the node cannot be watched:"), std::string::npos)
      << node_log(visit.game());
}

}  // namespace
