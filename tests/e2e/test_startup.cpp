// The whole start-up of the real binary in a game folder, with the caller on an inherited socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "../emulator.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

// What the caller receives first: colour 7 on 0, the clear screen, the cursor home.
const std::string kClear = "\x1b[0;37;40m\x1b[2J\x1b[1;1H";

// A welcome screen of the test's own: plain text, CP437 bytes, an ANSI sequence, a colour code.
const std::string kWelcomeFile =
    "Welcome to the castle\r\n"
    "\xB0\xB1\xB2 stone \x1b[1;33mwalls\x1b[0m \xC9\xCD\xBB\r\n"
    "\r\n"
    "`4Red gate\r\n";
const std::string kWelcomeSent =
    "Welcome to the castle\r\n"
    "\xB0\xB1\xB2 stone \x1b[1;33mwalls\x1b[0m \xC9\xCD\xBB\r\n"
    "\r\n"
    "\x1b[0;31;40mRed gate\r\n";

// The maintenance program: notes each run (its arguments, its folder, an inherited caller socket)
// and writes to its output, which must not reach the caller.
const std::string kEventScript =
    "#!/bin/sh\n"
    "echo \"ran $# $(basename \"$PWD\")\" >> event.log\n"
    "if [ -e /proc/$$/fd/5 ]; then echo 'caller socket inherited' >> event.log; fi\n"
    "echo MAINTENANCE-OUTPUT\n"
    "echo MAINTENANCE-ERRORS >&2\n";

// The game of these tests: the data and castle folders below the game folder, the welcome screen
// of the test's own.
e2e::GameSpec startup_game() {
  e2e::GameSpec spec;
  spec.data_dir = "DATA\\";
  spec.castle_dir = "castle\\";
  spec.screens["alku.cns"] = kWelcomeFile;
  return spec;
}

// Node `node`'s files of that game on many nodes, on a day after the last maintenance.
e2e::GameSpec node_on_a_new_day(int node) {
  e2e::GameSpec spec = startup_game();
  spec.node = node;
  spec.link.drop_file = "DOOR32." + std::to_string(node);
  spec.the_date = "01-01-1990";
  return spec;
}

class StartUp : public ::testing::Test {
 protected:
  StartUp() : spec(startup_game()) { spec.screens["castle.cns"] = "The castle menu\r\n"; }

  // Writes the game and starts the door on node 1 with the caller on descriptor 5.
  e2e::Door& start() {
    e2e::write_game(game, spec);
    game.write_executable("DATA/event.exe", kEventScript);
    door_.emplace(game, e2e::Launch{.args = {"N1"}});
    return *door_;
  }

  std::string record(int number) {
    return game.read("DATA/PLAYERS.DAT")->substr((number - 1) * 240, 240);
  }

  e2e::GameFolder game;
  e2e::GameSpec spec;
  std::optional<e2e::Door> door_;
};

TEST_F(StartUp, CallerReachesTheWelcomeScreenAndTheCharacterIsMarked) {
  const std::string before = e2e::players_dat(*spec.players);
  e2e::Door& door = start();

  ASSERT_TRUE(door.wait_for("Press any key")) << door.received();
  EXPECT_EQ(door.received().substr(0, kClear.size() + kWelcomeSent.size()), kClear + kWelcomeSent);
  const e2e::Screen welcome = door.caller_screen();
  EXPECT_EQ(welcome.row(1), "Welcome to the castle");
  EXPECT_EQ(welcome.row(2), "░▒▓ stone walls ╔═╗");
  EXPECT_EQ(welcome.cell(4, 1).fg, 4);

  door.send("x");
  ASSERT_TRUE(door.wait_for("The castle menu")) << door.received();
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);

  // Only the castle's entry mark changed in the caller's record.
  std::string expected = before;
  expected[36 + 12] = '+';
  EXPECT_EQ(record(1), expected);
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
  EXPECT_EQ(game.read("DATA/Invent.1"), "");
  EXPECT_EQ(game.read("event.log"), "ran 0 " + game.path().filename().string() + "\n")
      << "one run, no arguments, from the current folder, no caller socket";
  EXPECT_EQ(door.received().find("MAINTENANCE"), std::string::npos);
  EXPECT_EQ(door.out().find("MAINTENANCE"), std::string::npos);
}

struct DateCase {
  const char* stored;  // TheDate.Dat before the start ("" for no file); "today" for today's date
  bool runs;
};

class DailyMaintenance : public StartUp, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DailyMaintenance, RunsWhenTheStoredDateIsNotToday) {
  const std::string stored = GetParam().stored;
  spec.the_date = stored == "today" ? e2e::today() : stored;
  e2e::Door& door = start();
  ASSERT_TRUE(door.wait_for("Press any key")) << door.received();
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(game.exists("event.log"), GetParam().runs);
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(StoredDates, DailyMaintenance,
                         ::testing::Values(DateCase{"", true}, DateCase{"today", false},
                                           DateCase{"01-01-1990", true}));

// Past 2038 (a 32-bit time_t's end; armhf keeps 64-bit times): the day's check runs on the new
// date and writes it, and the node log gives each line that year.
TEST_F(StartUp, PastTheYear2038TheDailyCheckAndTheLogKeepTheDate) {
  spec.the_date = "01-01-1990";
  e2e::write_game(game, spec);
  game.write_executable("DATA/event.exe", kEventScript);
  e2e::Door door(game, {.args = {"N1"}, .faketime = "@2040-03-01 12:00:00"});
  ASSERT_TRUE(door.wait_for("Press any key")) << door.received();
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_TRUE(game.exists("event.log"));
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), "03-01-2040\r\n");
  const std::string log = game.read("vocast.log").value_or("");
  ASSERT_FALSE(log.empty());
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("2040-03-01T")) << line;
}

// A caller who hangs up while the maintenance program runs does not cut the check short: the
// program is waited for and the date is written, so the maintenance is not run again that day.
TEST_F(StartUp, CallerHangingUpDuringTheMaintenanceStillGetsTheDateWritten) {
  spec.the_date = "01-01-1990";
  e2e::write_game(game, spec);
  ASSERT_EQ(mkfifo((game / "go").c_str(), 0600), 0);
  game.write_executable("DATA/event.exe",
                        "#!/bin/sh\n"
                        "read line < go\n"
                        "echo MAINTENANCE-OUTPUT\n"
                        "echo finished >> event.log\n");
  e2e::Door door(game, {.args = {"N1"}});

  // The open returns once the maintenance program waits on the other end.
  const int go = open((game / "go").c_str(), O_WRONLY);
  ASSERT_GE(go, 0);
  door.close_caller();
  ASSERT_EQ(write(go, "\n", 1), 1);
  close(go);

  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(game.read("event.log"), "finished\n");
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
}

// Nodes that start together on a new day: the first to lock TheDate.Dat runs the maintenance
// program (held here until every node has started); the others wait for it and find today's date.
TEST(DailyMaintenanceOnce, EightNodesStartingOnANewDayRunItOnce) {
  constexpr int kNodes = 8;
  e2e::GameFolder game;
  for (int node = 1; node <= kNodes; ++node) {
    e2e::GameSpec spec = node_on_a_new_day(node);
    e2e::write_game(game, spec);
  }
  ASSERT_EQ(mkfifo((game / "go").c_str(), 0600), 0);
  game.write_executable("DATA/event.exe",
                        "#!/bin/sh\n"
                        "echo started >> event.log\n"
                        "read line < go\n"
                        "echo finished >> event.log\n");
  std::vector<std::unique_ptr<e2e::Door>> doors;
  for (int node = 1; node <= kNodes; ++node)
    doors.push_back(
        std::make_unique<e2e::Door>(game, e2e::Launch{.args = {"N" + std::to_string(node)}}));

  // The open returns once a maintenance program waits on the other end.
  const int go = open((game / "go").c_str(), O_WRONLY);
  ASSERT_GE(go, 0);
  for (auto& door : doors) door->drain_for(50ms);  // every node at its check meanwhile
  ASSERT_EQ(write(go, "\n", 1), 1);
  close(go);

  for (auto& door : doors) {
    EXPECT_TRUE(door->wait_for("Press any key")) << door->received();
    door->close_caller();
    EXPECT_EQ(door->wait_exit(), 0);
  }
  EXPECT_EQ(game.read("event.log"), "started\nfinished\n");
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
}

// Whether /proc/locks shows process `pid` waiting for a lock.
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos &&
        line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct LeftMaintenanceCase {
  const char* name;
  int signal;  // what the board (or the system) sends node 1 while its maintenance runs
};

class MaintenanceOutlivingItsDoor : public ::testing::TestWithParam<LeftMaintenanceCase> {};

// The board hangs up node 1 (or the system kills it) while the maintenance program runs: the door
// ends, the program goes on, and a node that starts meanwhile waits for the program's end and
// finds today's date: the program runs once. A door that ends on the hang-up writes its end line.
TEST_P(MaintenanceOutlivingItsDoor, NoOtherNodeStartsASecondCopy) {
  e2e::GameFolder game;
  for (int node = 1; node <= 2; ++node) {
    e2e::GameSpec spec = node_on_a_new_day(node);
    e2e::write_game(game, spec);
  }
  ASSERT_EQ(mkfifo((game / "go").c_str(), 0600), 0);
  game.write_executable("DATA/event.exe",
                        "#!/bin/sh\n"
                        "echo started >> event.log\n"
                        "read line < go\n"
                        "echo MAINTENANCE-OUTPUT\n"
                        "echo finished >> event.log\n");
  const int signal = GetParam().signal;
  // The open returns once the maintenance program waits on the other end; it reads its line
  // once the test writes it.
  int go = -1;
  const std::unique_ptr<int, void (*)(int*)> closes_go(&go, [](int* fd) {
    if (*fd >= 0) close(*fd);  // the program reads the end of its input and ends
  });
  {
    e2e::Door first(game, {.args = {"N1"}});
    go = open((game / "go").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(go, 0);
    ASSERT_EQ(kill(first.pid(), signal), 0);
    EXPECT_EQ(first.wait_exit(), signal == SIGKILL ? -SIGKILL : 0);
  }
  if (signal != SIGKILL) {
    const std::string log = game.read("vocast.log").value_or("");
    EXPECT_NE(log.find("the daily maintenance program goes on after the hang-up"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("end: the board's hang-up signal"), std::string::npos) << log;
  }
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");

  e2e::Door second(game, {.args = {"N2"}});
  const auto until = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
  while (!waits_for_a_lock(second.pid()) && std::chrono::steady_clock::now() < until)
    second.drain_for(20ms);
  ASSERT_TRUE(waits_for_a_lock(second.pid()))
      << "node 2 does not wait for the maintenance: " << second.received();
  EXPECT_EQ(game.read("event.log"), "started\n");
  ASSERT_EQ(write(go, "\n", 1), 1);
  EXPECT_TRUE(second.wait_for("Press any key")) << second.received();
  second.close_caller();
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(game.read("event.log"), "started\nfinished\n");
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Ends, MaintenanceOutlivingItsDoor,
                         ::testing::Values(LeftMaintenanceCase{"HangUp", SIGHUP},
                                           LeftMaintenanceCase{"Killed", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock on TheDate.Dat that is not let go (a host lost while it ran the maintenance): the node
// waits its bound, notes it in its log and goes on without the check, leaving the date alone.
TEST_F(StartUp, MaintenanceLockedPastTheWaitIsLeftToItsHolder) {
  VOCAST_SKIP_UNDER_EMULATOR("faketime does not speed up the emulated door's wait for the lock");
  spec.the_date = "01-01-1990";
  e2e::write_game(game, spec);
  game.write_executable("DATA/event.exe", kEventScript);
  const int held = open((game / "DATA/TheDate.Dat").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_SETLK, &lock), 0);

  // The accelerated clock lets the two minutes' wait pass in a few seconds.
  e2e::Door door(game, {.args = {"N1"}, .faketime = "+0 x50"});
  EXPECT_TRUE(door.wait_for("Press any key", 30s)) << door.received();
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);
  close(held);
  EXPECT_FALSE(game.exists("event.log"));
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), "01-01-1990\r\n");
  EXPECT_NE(game.read("vocast.log")
                .value_or("")
                .find("stayed locked by another node's daily "
                      "maintenance"),
            std::string::npos)
      << game.read("vocast.log").value_or("");
}

struct NoCharacterCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<std::string> players;
};

class NoCharacter : public StartUp, public ::testing::WithParamInterface<NoCharacterCase> {};

TEST_P(NoCharacter, EndsSilentlyWithNothingWritten) {
  spec.names = GetParam().names;
  spec.players = std::vector<gamedata::PlayerRecord>{};
  for (const auto& name : GetParam().players) spec.players->push_back(e2e::sample_player(name));
  spec.the_date = e2e::today();
  e2e::write_game(game, spec);
  game.write_executable("DATA/event.exe", kEventScript);
  const std::set<std::string> files = game.files();
  const auto players = game.read("DATA/PLAYERS.DAT");
  const auto time_left = game.read("TimeLeft.1");

  e2e::Door door(game, {.args = {"N1"}});
  EXPECT_EQ(door.wait_exit(), 0);

  EXPECT_EQ(door.received(), "");
  std::set<std::string> with_the_log = files;
  // The sysop's node log and the node's lock file are the files the door writes of its own.
  with_the_log.insert("vocast.log");
  with_the_log.insert("NodeLock.1");
  EXPECT_EQ(game.files(), with_the_log);
  EXPECT_EQ(game.read("DATA/PLAYERS.DAT"), players);
  EXPECT_EQ(game.read("TimeLeft.1"), time_left);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, NoCharacter,
    ::testing::Values(
        NoCharacterCase{"no line in the name list", {{"Mary Jones", "Merlin"}}, {"Merlin"}},
        NoCharacterCase{"no record of that name", {{"John Smith", "Gandalf"}}, {"Merlin"}}));

TEST_F(StartUp, MissingTimeLeftIsReportedAndTheDropFilesTimeWritten) {
  spec.time_left.reset();
  spec.drop.minutes = 42;
  e2e::Door& door = start();
  const auto started = std::chrono::steady_clock::now();

  EXPECT_TRUE(door.wait_for("ERROR code:RNG\r\n")) << door.received();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms) << "about three seconds' wait";
  EXPECT_EQ(door.received(), "ERROR code:RNG\r\n");
  EXPECT_EQ(game.read("TimeLeft.1"), " 42 \r\n 30 \r\n");
  EXPECT_EQ(record(1), e2e::players_dat(*spec.players)) << "the character was never loaded";
}

// Boards write only their drop file: with time_source = drop every start takes the drop file's
// minutes (and 30 seconds), never a TimeLeft file, which the normal end still writes.
TEST_F(StartUp, TimeSourceDropTakesTheDropFilesTimeAtEveryStart) {
  spec.time_left.reset();
  spec.files["vocast.ini"] = "[all]\r\ntime_source = drop\r\n";
  const auto visit = [&](int minutes) {
    spec.drop.minutes = minutes;
    e2e::Door& door = start();
    EXPECT_TRUE(door.wait_for("Press any key")) << door.received();
    door.send(" ");
    EXPECT_TRUE(door.wait_for("The castle menu")) << door.received();
    EXPECT_TRUE(door.wait_for("Enter Your Choice:")) << door.received();
    door.send("G");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(door.received().find("ERROR code:"), std::string::npos) << door.received();
    const std::string left = game.read("TimeLeft.1").value_or("");
    return left.substr(0, left.find("\r\n"));
  };
  EXPECT_EQ(visit(42), " 42 ") << "the first caller on the node";
  EXPECT_EQ(visit(7), " 7 ") << "the next caller's own time, not what the last one left";
}

// A sysop's terminal smaller than 80x24: one plain line says so, nothing is drawn
// there (no garble of wrapped and scrolled rows), and the caller's visit goes on as ever.
class SmallTerminal : public StartUp, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(SmallTerminal, GetsOnePlainLineAndTheCallerPlaysOn) {
  const auto [cols, rows] = GetParam();
  e2e::write_game(game, spec);
  game.write_executable("DATA/event.exe", kEventScript);
  e2e::Door door(game, {.args = {"N1"}, .pty = true, .pty_rows = rows, .pty_cols = cols});
  ASSERT_TRUE(door.wait_for("Press any key")) << door.received();
  door.send(" ");
  ASSERT_TRUE(door.wait_for("Enter Your Choice:")) << door.received();
  door.send("G");
  EXPECT_EQ(door.wait_exit(), 0);

  const std::string warning = "vocast: this terminal is " + std::to_string(cols) + "x" +
                              std::to_string(rows) +
                              ", smaller than the 80x24 that node 1's console needs, which is "
                              "not drawn here; "
                              "watch it with \"vocast-watch 1\" in a larger terminal\r\n";
  const std::string& shown = door.terminal();
  EXPECT_EQ(shown.find(warning), 0u) << shown;
  EXPECT_EQ(shown.find(warning, 1), std::string::npos) << "said once";
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "nothing drawn: " << shown;
  EXPECT_EQ(shown.find("Welcome"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminal,
                         ::testing::Values(std::pair{80, 23}, std::pair{79, 25}, std::pair{40, 12}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

TEST(SmallTerminalUsage, TheUsageTextIsShownPlain) {
  e2e::GameFolder game;
  e2e::Door door(game, {.caller = false, .pty = true, .pty_rows = 23});
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(door.terminal().find("Note: You must now pass a node number to Life in Vornhelm"),
            std::string::npos)
      << door.terminal();
  EXPECT_EQ(door.terminal().find('\x1b'), std::string::npos) << door.terminal();
}

class CastleFolder : public StartUp, public ::testing::WithParamInterface<const char*> {};

TEST_P(CastleFolder, ComesFromTheFirstFieldOfVocastCfg) {
  spec.castle_dir = GetParam();
  spec.screens.clear();
  spec.files["DATA/castle/alku.cns"] = kWelcomeFile;
  spec.files["DATA/castle/castle.cns"] = "The castle menu\r\n";
  e2e::Door& door = start();
  EXPECT_TRUE(door.wait_for("Press any key")) << door.received();
  EXPECT_NE(door.received().find(kWelcomeSent), std::string::npos);
}

// Trailing blanks of an unquoted value are dropped; a quoted value ends at its quote.
INSTANTIATE_TEST_SUITE_P(Values, CastleFolder,
                         ::testing::Values("castle\\", "castle/", "  CASTLE\\  ", "castle\\,other",
                                           "\"castle\\\" trailing"));

TEST_F(StartUp, MissingNameListIsCreatedAndTheCallerHasNoCharacter) {
  spec.names.reset();
  spec.the_date = e2e::today();
  e2e::Door& door = start();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received(), "");
  EXPECT_EQ(game.read("DATA/NAMELIST.DAT"), "OAT ~NEA\r\n");
}

// The start-up opens NAMELIST.DAT once, in the step that makes sure it is there, and reads the
// caller's name from it later; a name list the main game's maintenance program replaced meanwhile
// is the one read.
TEST_F(StartUp, TheNameListTheMaintenanceProgramWritesIsTheOneRead) {
  spec.names = std::vector<std::pair<std::string, std::string>>{{"Someone Else", "Nobody"}};
  e2e::write_game(game, spec);
  game.write_executable("DATA/event.exe",
                        "#!/bin/sh\n"
                        "cd \"$(dirname \"$0\")\"\n"
                        "printf 'John Smith~Gandalf\\r\\n' > NAMELIST.NEW\n"
                        "mv NAMELIST.NEW NAMELIST.DAT\n");
  door_.emplace(game, e2e::Launch{.args = {"N1"}});
  ASSERT_TRUE(door_->wait_for("Press any key")) << door_->received();
  EXPECT_EQ(record(1)[36 + 12], '+');
  EXPECT_EQ(game.read("DATA/TheDate.Dat"), e2e::today() + "\r\n");
}

// Whatever is wrong with NAMELIST.DAT, the step that makes sure it is there gives what it gave: a
// missing list is made anew holding only "OAT ~NEA" and the node log says why; a folder in its
// place cannot be replaced, which is error W1.
TEST_F(StartUp, ANameListThatCannotBeReadGivesTheStepsOwnOutcome) {
  struct Case {
    bool folder;
    const char* logged;
  };
  for (const Case& c :
       {Case{false,
             "because it was missing: holding only \"OAT ~NEA\", so no caller has a "
             "character (cannot read DATA\\NAMELIST.DAT"},
        Case{true, "error W1: cannot open DATA\\NAMELIST.DAT: Is a directory"}}) {
    SCOPED_TRACE(c.logged);
    spec.the_date = e2e::today();
    e2e::GameFolder folder;
    e2e::write_game(folder, spec);
    std::filesystem::remove(folder / "DATA/NAMELIST.DAT");
    if (c.folder) std::filesystem::create_directory(folder / "DATA/NAMELIST.DAT");
    e2e::Door door(folder, e2e::Launch{.args = {"N1"}});
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string log = folder.read("vocast.log").value_or("");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (!c.folder) {
      EXPECT_EQ(folder.read("DATA/NAMELIST.DAT"), "OAT ~NEA\r\n");
    }
  }
}

TEST_F(StartUp, MissingCastleFolderFileIsReportedWithN8) {
  spec.castle_dir.reset();
  e2e::Door& door = start();
  EXPECT_TRUE(door.wait_for("ERROR code:N8\r\n")) << door.received();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(record(1)[36 + 12], '+');
}

TEST_F(StartUp, LocalRunOnTheSysopsTerminalEndsSavedOnHangUpSignal) {
  spec.drop.comm_type = 0;
  spec.drop.handle = 0;
  spec.the_date = e2e::today();
  e2e::write_game(game, spec);
  e2e::Door door(game, {.args = {"n1"}, .caller = false, .pty = true});

  ASSERT_TRUE(door.wait_for_terminal("Press any key")) << door.terminal();
  EXPECT_TRUE(door.terminal_screen().contains("Welcome to the castle"));
  door.type_sysop("x");
  ASSERT_TRUE(door.wait_for_terminal("The castle menu")) << door.terminal();
  kill(door.pid(), SIGHUP);
  EXPECT_EQ(door.wait_exit(), 0);

  EXPECT_EQ(record(1)[36 + 12], '+');
  // The console's last state stays on the terminal (the status bar names the caller).
  const e2e::Screen last = door.terminal_screen();
  EXPECT_TRUE(last.contains("Gandalf") && last.contains("John Smith")) << last.text();
}

// In a local run the hang-up signal is the only sign that the board wants the node back: every
// kind of prompt must end the visit at once, with the character saved.
TEST_F(StartUp, LocalRunEndsSavedOnHangUpSignalAtEveryKindOfPrompt) {
  spec.drop.comm_type = 0;
  spec.drop.handle = 0;
  spec.the_date = e2e::today();
  spec.screens["castle.cns"] = "The castle menu\r\n";
  spec.screens["cyard.cns"] = "The courtyard\r\n";
  spec.screens["rbank.cns"] = "The bank\r\n";
  e2e::write_game(game, spec);
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // from the castle menu to the prompt
    const char* prompt;             // what the prompt shows when it waits
  };
  const Case cases[] = {
      {"menu choice", {}, "Enter Your Choice"},
      {"yes or no", {"c", "t"}, "I have the Key"},
      {"line input", {"r", "d"}, "Deposit ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Door door(game, {.args = {"n1"}, .caller = false, .pty = true});
    ASSERT_TRUE(door.wait_for_terminal("Press any key")) << door.terminal();
    door.type_sysop("x");
    ASSERT_TRUE(door.wait_for_terminal("The castle menu")) << door.terminal();
    for (const std::string& key : c.keys) door.type_sysop(key);
    ASSERT_TRUE(door.wait_for_terminal(c.prompt)) << door.terminal_screen().text();
    kill(door.pid(), SIGTERM);
    // Well before the grace the door allows itself after the signal.
    EXPECT_EQ(door.wait_exit(3s), 0);
    EXPECT_EQ(record(1)[36 + 12], '+');
  }
}

TEST(StartUpLine, UnopenableLineWithFossilEndsWithTheSysopLine) {
  e2e::GameFolder game;
  e2e::GameSpec spec;
  spec.link.use_fossil = 1;
  spec.caller_fd = 77;  // nothing is open there, and no device answers to that port
  spec.screens["alku.cns"] = kWelcomeFile;
  e2e::write_game(game, spec);
  std::map<std::string, std::optional<std::string>> before;
  for (const auto& name : game.files()) before[name] = game.read(name);

  e2e::Door door(game, {.args = {"N1"}, .caller = false, .pty = true});
  EXPECT_EQ(door.wait_exit(), 0);

  EXPECT_TRUE(door.terminal_screen().contains(" SYSOP: Fossil was not initialized correctly."))
      << door.terminal_screen().text();
  std::map<std::string, std::optional<std::string>> after;
  for (const auto& name : game.files()) after[name] = game.read(name);
  EXPECT_NE(after["vocast.log"]->find("end: the caller's line did not open"), std::string::npos);
  after.erase("vocast.log");  // the sysop's node log is the one file written
  EXPECT_EQ(after, before);
}

}  // namespace
