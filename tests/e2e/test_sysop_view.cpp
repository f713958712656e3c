// What the sysop sees of a node: `vocast check` on a set-up, and the node log that visits leave.
// The caller's bytes stay as they are; both only add words for the sysop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "castle/castle_menu.h"
#include "gamedata/transfer_journal.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

// Every file of the folder with its bytes.
std::map<std::string, std::string> snapshot(const e2e::GameFolder& game) {
  std::map<std::string, std::string> files;
  for (const auto& name : game.files()) files[name] = game.read(name).value_or("");
  return files;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A node log line: ISO 8601 time with its offset, the node, the process, then the event.
const std::regex kLogLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d node (\d+) pid (\d+)( "[^"]*")? (start|error|note|end)(: | [A-Z0-9]+: ).*)");

class SysopView : public ::testing::Test {
 protected:
  SysopView() {
    spec.data_dir = "DATA\\";
    spec.castle_dir = "castle\\";
    spec.the_date = e2e::today();
    for (const char* screen : castle::kScreenFiles)
      spec.screens[screen] = std::string(screen) + "\r\n";
  }

  // `vocast check` with these words; its exit status, its output in `out`.
  int check(std::vector<std::string> words, bool file_modes_apply = false) {
    words.insert(words.begin(), "check");
    e2e::Door door(game, {.args = words, .caller = false, .file_modes_apply = file_modes_apply});
    const std::optional<int> status = door.wait_exit();
    door.drain_for(0ms);
    out = door.out();
    err = door.err();
    return status.value_or(-1);
  }

  std::string log() { return game.read("vocast.log").value_or(""); }

  e2e::GameFolder game;
  e2e::GameSpec spec;
  std::string out;
  std::string err;
};

// --- Broken set-ups ------------------------------------------------------------------------------

struct BrokenCase {
  const char* what;
  std::function<void(e2e::GameSpec&)> change_spec;            // before the files are written
  std::function<void(const e2e::GameFolder&)> change_folder;  // after
  const char* check_line;                                     // the start of check's line about it
  const char* names;        // what that line and the log line name
  const char* caller_gets;  // the caller's bytes of the visit
  const char* log_says;     // in the log line of the cause
  bool file_modes_apply = false;
  bool same_fix = false;  // check's fix is the log line's, word for word
};

class BrokenSetUp : public SysopView, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenSetUp, CheckNamesTheFileAndTheVisitLogsTheCause) {
  const BrokenCase& c = GetParam();
  if (c.change_spec) c.change_spec(spec);
  e2e::write_game(game, spec);
  if (c.change_folder) c.change_folder(game);

  EXPECT_EQ(check({"N1"}, c.file_modes_apply), 1) << out << err;
  std::string line;
  for (const std::string& l : lines_of(out))
    if (l.starts_with(c.check_line)) line = l;
  EXPECT_NE(line.find(c.names), std::string::npos) << out;
  EXPECT_NE(line.find("; fix: "), std::string::npos) << line;
  EXPECT_NE(out.find("node 1: a visit would not start"), std::string::npos) << out;

  e2e::Door door(game, {.args = {"N1"}, .file_modes_apply = c.file_modes_apply});
  EXPECT_EQ(door.wait_exit(), 0);
  door.drain_for(0ms);
  EXPECT_EQ(door.received(), c.caller_gets);

  const std::vector<std::string> logged = lines_of(log());
  ASSERT_GE(logged.size(), 2u) << log();
  for (const std::string& l : logged) EXPECT_TRUE(std::regex_match(l, kLogLine)) << l;
  EXPECT_NE(logged.front().find(" start: N1 in "), std::string::npos) << log();
  EXPECT_NE(logged.back().find(" end: "), std::string::npos) << log();
  bool named = false;
  for (const std::string& l : logged)
    named =
        named || (l.find(c.names) != std::string::npos && l.find(c.log_says) != std::string::npos);
  EXPECT_TRUE(named) << log();
  if (c.same_fix) {
    const std::size_t fix = line.find("; fix: ");
    ASSERT_NE(fix, std::string::npos) << line;
    EXPECT_NE(log().find(line.substr(fix)), std::string::npos) << line << "\n" << log();
  }
  // The same lines reached standard error, which here is no caller's line.
  EXPECT_EQ(door.err(), log());
  std::filesystem::permissions(game / "DATA", std::filesystem::perms::owner_all);
}

void chmod_data(const e2e::GameFolder& game) {
  chmod((game / "DATA").c_str(), 0555);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenSetUp,
    ::testing::Values(
        BrokenCase{"no link file", nullptr,
                   [](const e2e::GameFolder& game) { std::filesystem::remove(game / "LINKTO.1"); },
                   "FAIL  link file: ", "LINKTO.1", "", "No such file or directory", false, true},
        BrokenCase{"drop file path wrong", nullptr,
                   [](const e2e::GameFolder& game) {
                     e2e::LinkFile link;
                     link.drop_file = "NODE1/DOOR32.SYS";
                     game.write("LINKTO.1", e2e::link_file(link));
                   },
                   "FAIL  drop file: ", "NODE1/DOOR32.SYS", "", "No such file or directory", false,
                   true},
        BrokenCase{
            "short drop file", nullptr,
            [](const e2e::GameFolder& game) {
              game.write("DOOR32.SYS", e2e::lines_crlf({"2", "5", "38400", "Test BBS", "1"}));
            },
            "FAIL  drop file: ", "DOOR32.SYS", "", "no line 6", false, true},
        BrokenCase{"SETUP record 5 names no folder", nullptr,
                   [](const e2e::GameFolder& game) {
                     game.write("SETUP.1", e2e::setup_cfg("NEWS.ASC", "20", "3", "NOWHERE\\"));
                   },
                   "FAIL  data folder: ", "NOWHERE", "ERROR code:W1\r\n", "record 5 of SETUP.1"},
        BrokenCase{"missing TimeLeft file", [](e2e::GameSpec& spec) { spec.time_left.reset(); },
                   nullptr, "FAIL  TimeLeft file: ", "TimeLeft.1", "ERROR code:RNG\r\n",
                   "No such file or directory"},
        BrokenCase{"real name not in NAMELIST.DAT",
                   [](e2e::GameSpec& spec) {
                     spec.names =
                         std::vector<std::pair<std::string, std::string>>{{"Mary Jones", "Merlin"}};
                   },
                   nullptr, "FAIL  NAMELIST.DAT: ", "\"John Smith\"", "",
                   "end: the caller has no character"},
        BrokenCase{"no character of that name",
                   [](e2e::GameSpec& spec) {
                     spec.players =
                         std::vector<gamedata::PlayerRecord>{e2e::sample_player("Merlin")};
                   },
                   nullptr, "FAIL  PLAYERS.DAT: ", "no character named Gandalf", "",
                   "end: the caller has no character"},
        BrokenCase{
            "no PLAYERS.DAT", nullptr,
            [](const e2e::GameFolder& game) { std::filesystem::remove(game / "DATA/PLAYERS.DAT"); },
            "FAIL  PLAYERS.DAT: ", "PLAYERS.DAT", "", "holds no characters"},
        BrokenCase{"a folder in the Invent file's place", nullptr,
                   [](const e2e::GameFolder& game) {
                     std::filesystem::create_directory(game / "DATA/Invent.1");
                   },
                   "FAIL  Invent file: ", "Invent.1", "ERROR code:N8\r\n", "Is a directory"},
        BrokenCase{"unknown setting in vocast.ini", nullptr,
                   [](const e2e::GameFolder& game) { game.write("vocast.ini", "colour = red\n"); },
                   "FAIL  settings: ", "vocast.ini line 1", "", "fix: correct it"},
        BrokenCase{"unwritable data folder", [](e2e::GameSpec& spec) { spec.the_date.clear(); },
                   chmod_data, "FAIL  data folder: ", "DATA", "ERROR code:W2\r\n",
                   "Permission denied", true}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// --- A good set-up -------------------------------------------------------------------------------

TEST_F(SysopView, CheckOfAGoodSetUpPassesAndChangesNothing) {
  // An old date: a visit would run the maintenance program; the check must not.
  spec.the_date = "01-01-1990";
  e2e::write_game(game, spec);
  game.write_executable("DATA/EVENT.EXE", "#!/bin/sh\necho ran >> event.log\n");
  const auto before = snapshot(game);

  EXPECT_EQ(check({}), 0) << out;  // node 1 when none is given
  EXPECT_EQ(snapshot(game), before) << "no byte written, no file made (no log, no Invent file)";
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("vocast check: node 1 in "), std::string::npos) << out;
  EXPECT_NE(out.find("\"John Smith\" plays Gandalf"), std::string::npos) << out;
  EXPECT_NE(out.find("the next visit runs the daily maintenance first"), std::string::npos) << out;
  EXPECT_NE(out.find("node 1: a visit would start\n"), std::string::npos) << out;
  EXPECT_EQ(err, "");
  for (const std::string& line : lines_of(out))
    EXPECT_TRUE(line.starts_with("ok    ") || line.starts_with("note  ") ||
                line.starts_with("vocast check: ") || line.starts_with("node 1: "))
        << line;

  // And a visit on it does start.
  e2e::Door door(game, {.args = {"N1"}});
  EXPECT_TRUE(door.wait_for("alku.cns")) << door.received();
}

// A transfer journal a stopped node left is noted (the next start finishes it), and a file of
// someone else's under a journal's name too; the check finishes nothing and removes nothing.
TEST_F(SysopView, CheckNotesBankTransfersLeftUnfinished) {
  e2e::write_game(game, spec);
  EXPECT_EQ(check({"N1"}), 0) << out;
  EXPECT_NE(out.find("ok    bank transfers: no unfinished transfer\n"), std::string::npos) << out;

  gamedata::TransferEntry entry;
  entry.sender = {"Gandalf", std::string(240, ' '), std::string(240, ' ')};
  entry.recipient = {"Merewyn", std::string(240, ' '), std::string(240, ' ')};
  entry.mail_name = "MAIL.2";
  entry.mail_line = "sent\r\n";
  game.write("DATA/vocast-transfer.3", gamedata::encode_transfer(entry));
  game.write("DATA/vocast-transfer.4", "the sysop's notes\n");
  game.write("DATA/vocast-transfer.5", "");
  const auto before = snapshot(game);
  EXPECT_EQ(check({"N1"}), 0) << out;
  EXPECT_EQ(snapshot(game), before);
  const std::string folder = (game / "DATA").string();
  EXPECT_NE(out.find("note  bank transfers: " + folder +
                     "/vocast-transfer.3 holds a transfer from Gandalf to Merewyn not yet "
                     "finished (a node is making it, or stopped during it); fix: nothing: the "
                     "next start of a door on any node finishes it\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("note  bank transfers: " + folder +
                     "/vocast-transfer.4 is not a transfer journal of the door's"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("vocast-transfer.5"), std::string::npos) << out;
  EXPECT_EQ(out.find("ok    bank transfers"), std::string::npos) << out;
}

// The words after the node are the visit's options: a setting changes what the check expects.
TEST_F(SysopView, CheckTakesTheVisitsWords) {
  spec.time_left.reset();
  e2e::write_game(game, spec);
  for (const auto& words : std::vector<std::vector<std::string>>{{"X"}, {"N1", "N2"}, {"3"}}) {
    EXPECT_EQ(check(words), 2) << words.front();
    EXPECT_NE(err.find("usage: vocast check"), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(check({"n1", "--charset=utf8"}), 1) << out;
  EXPECT_NE(out.find("FAIL  TimeLeft file: cannot open TimeLeft.1"), std::string::npos) << out;
  EXPECT_NE(out.find("set time_source = drop in vocast.ini"), std::string::npos) << out;
  EXPECT_EQ(check({"n1", "--time_source=drop"}), 0) << out;
  EXPECT_EQ(check({"N1", "--charset=ebcdic"}), 1) << out;
  EXPECT_NE(out.find("FAIL  settings: option --charset=ebcdic"), std::string::npos) << out;
}

// A TimeLeft file older than the drop file is an earlier visit's: the board wrote only the drop
// file. The visit would start, so it is a note, and it names the setting that fits such a board.
TEST_F(SysopView, CheckNotesATimeLeftFileOlderThanTheDropFile) {
  e2e::write_game(game, spec);
  const auto drop_time = std::filesystem::last_write_time(game / "DOOR32.SYS");
  const std::string note = "note  TimeLeft file: ";
  for (const auto& [age, noted] :
       std::vector<std::pair<std::chrono::seconds, bool>>{{-3600s, true}, {0s, false}}) {
    std::filesystem::last_write_time(game / "TimeLeft.1", drop_time + age);
    EXPECT_EQ(check({"N1"}), 0) << out;
    std::string line;
    for (const std::string& l : lines_of(out))
      if (l.starts_with(note)) line = l;
    if (!noted) {
      EXPECT_EQ(line, "") << out;
      continue;
    }
    EXPECT_NE(line.find("is older than the drop file"), std::string::npos) << out;
    EXPECT_NE(line.find("DOOR32.SYS"), std::string::npos) << line;
    EXPECT_NE(line.find("; fix: if the board writes only its drop file, set time_source = drop"),
              std::string::npos)
        << line;
  }
  // With the drop file's time the old file is only written at the end: nothing to note.
  std::filesystem::last_write_time(game / "TimeLeft.1", drop_time - 3600s);
  EXPECT_EQ(check({"N1", "--time_source=drop"}), 0) << out;
  EXPECT_EQ(out.find(note), std::string::npos) << out;
}

// --- The log's ends and targets ------------------------------------------------------------------

struct EndCase {
  const char* what;
  std::function<void(e2e::Door&)> end;  // at the castle menu; nothing: the door ends by itself
  const char* end_line;
  const char* faketime = "";  // an accelerated clock for the ends that take minutes
  int minutes_left = 45;
};

class LoggedEnd : public SysopView, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LoggedEnd, NamesWhichEndAndWhy) {
  spec.time_left = std::make_pair(GetParam().minutes_left, 5);
  e2e::write_game(game, spec);
  e2e::Door door(game, {.args = {"N1"}, .faketime = GetParam().faketime});
  ASSERT_TRUE(door.wait_for("alku.cns")) << door.received();
  door.send("x");
  ASSERT_TRUE(door.wait_for("castle.cns")) << door.received();
  if (GetParam().end) GetParam().end(door);
  EXPECT_EQ(door.wait_exit(30s), 0);

  const std::vector<std::string> logged = lines_of(log());
  ASSERT_EQ(logged.size(), 2u) << log();
  EXPECT_TRUE(std::regex_match(logged[0], kLogLine)) << logged[0];
  EXPECT_TRUE(std::regex_match(logged[1], kLogLine)) << logged[1];
  EXPECT_NE(logged[1].find(" \"John Smith\" end: " + std::string(GetParam().end_line)),
            std::string::npos)
      << logged[1];
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LoggedEnd,
    ::testing::Values(
        EndCase{"G", [](e2e::Door& door) { door.send("g"); }, "the caller left the castle (G)"},
        EndCase{"carrier", [](e2e::Door& door) { door.close_caller(); }, "carrier lost"},
        EndCase{"signal", [](e2e::Door& door) { kill(door.pid(), SIGTERM); },
                "the board's hang-up signal"},
        // Two minutes without a key, and a minute and five seconds of time.
        EndCase{"idle", nullptr, "the caller was idle too long", "+0 x40"},
        EndCase{"time", nullptr, "the caller's time is up", "+0 x20", 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SysopView, LogGoesWhereVocastIniSaysAndNeverStopsAVisit) {
  struct Target {
    const char* setting;
    const char* file;  // where the lines are; nullptr for nowhere
  };
  const Target targets[] = {
      {"log = off\n", nullptr},
      {"log = logs/castle.log\n", "logs/castle.log"},
      {"log = DATA\n", nullptr},  // a folder: nothing can be written, the visit goes on
      // The system log as well, whether or not a syslog daemon listens here.
      {"log = logs/both.log\nsyslog = on\n", "logs/both.log"},
  };
  e2e::write_game(game, spec);
  game.write("logs/.keep", "");
  for (const Target& target : targets) {
    SCOPED_TRACE(target.setting);
    game.write("vocast.ini", target.setting);
    e2e::Door door(game, {.args = {"N1"}});
    EXPECT_TRUE(door.wait_for("alku.cns")) << door.received();
    door.close_caller();
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_FALSE(game.exists("vocast.log"));
    if (target.file) {
      const std::vector<std::string> logged = lines_of(game.read(target.file).value_or(""));
      EXPECT_EQ(logged.size(), 2u);
    }
  }
}

// A caller on standard input and output: the log's lines go to the file only, never on the line.
TEST_F(SysopView, LogStaysOffTheCallersLine) {
  e2e::write_game(game, spec);
  game.write("vocast.ini", "line = stdio\n");
  e2e::Door door(game, {.args = {"N1"}, .caller = false, .caller_on_stdio = true});
  ASSERT_TRUE(door.wait_for("alku.cns")) << door.received();
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);
  door.drain_for(0ms);
  EXPECT_EQ(door.received().find("node 1 pid"), std::string::npos) << door.received();
  EXPECT_EQ(door.err(), "");
  EXPECT_EQ(lines_of(log()).size(), 2u) << log();
}

// Many processes on two nodes append to one log at the same time: every line stays whole.
TEST_F(SysopView, NodesSharingTheLogLeaveWholeLines) {
  e2e::write_game(game, spec);
  spec.node = 2;
  e2e::write_game(game, spec);
  constexpr int kRuns = 12;
  std::vector<std::unique_ptr<e2e::Door>> doors;
  for (int i = 0; i < kRuns; ++i)
    doors.push_back(
        std::make_unique<e2e::Door>(game, e2e::Launch{.args = {i % 2 == 0 ? "N1" : "N2"}}));
  for (auto& door : doors) ASSERT_TRUE(door->wait_for("alku.cns")) << door->received();
  for (auto& door : doors) door->close_caller();
  for (auto& door : doors) EXPECT_EQ(door->wait_exit(), 0);

  // Nodes started twice at once: all but one of each have no watch socket, which their logs note.
  std::vector<std::string> logged = lines_of(log());
  std::erase_if(logged, [](const std::string& line) {
    return line.find(" note: the node cannot be watched: another door is listening at ") !=
           std::string::npos;
  });
  EXPECT_EQ(logged.size(), 2u * kRuns) << log();
  std::map<std::string, int> lines_per_pid;
  for (const std::string& line : logged) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLogLine)) << line;
    ++lines_per_pid[match[2]];
  }
  EXPECT_EQ(lines_per_pid.size(), static_cast<std::size_t>(kRuns));
  for (const auto& [pid, count] : lines_per_pid) EXPECT_EQ(count, 2) << pid;
}

}  // namespace
