// What the sysop sees of a node: `vocast check` on a set-up, and the node log that visits leave.
// The caller's bytes stay as they are; both only add words for the sysop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "castle/castle_menu.h"
#include "gamedata/transfer_journal.h"
#include "harness.h"
#include "host/text.h"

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
    // The caller has been in before: a first visit's Invent file adds its own note to the log.
    spec.files["DATA/Invent.1"] = "";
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
                     std::filesystem::remove(game / "DATA/Invent.1");
                     std::filesystem::create_directory(game / "DATA/Invent.1");
                   },
                   "FAIL  Invent file: ", "Invent.1", "ERROR code:N8\r\n", "Is a directory"},
        // Node 1's link file names a drop file that says it is node 2's (a link file copied
        // from node 2's and not edited): its caller is node 2's, in node 2's character.
        BrokenCase{"another node's drop file", nullptr,
                   [](const e2e::GameFolder& game) {
                     e2e::Door32 drop;
                     drop.node = 2;
                     game.write("DOOR32.SYS", e2e::door32_sys(drop));
                   },
                   "FAIL  drop file: ", "node 2's drop file", "", "not node 1's", false, true},
        BrokenCase{"line = tcp without a port", nullptr,
                   [](const e2e::GameFolder& game) {
                     game.write("vocast.ini", "line = tcp\n");
                     e2e::LinkFile link;
                     link.use_fossil = 1;
                     game.write("LINKTO.1", e2e::link_file(link));
                   },
                   "FAIL  caller's line: ", "a TCP connection to 127.0.0.1", "", "no port is set"},
        BrokenCase{"a serial device that is not there", nullptr,
                   [](const e2e::GameFolder& game) {
                     game.write("vocast.ini", "line = tty\ntty5 = /dev/vocast-no-such-tty\n");
                     e2e::LinkFile link;
                     link.use_fossil = 1;
                     game.write("LINKTO.1", e2e::link_file(link));
                   },
                   "FAIL  caller's line: ", "/dev/vocast-no-such-tty (port 5)", "",
                   "No such file or directory"},
        BrokenCase{"SETUP record 5 without its slash", nullptr,
                   [](const e2e::GameFolder& game) {
                     game.write("SETUP.1", e2e::setup_cfg("NEWS.ASC", "20", "3", "DATA"));
                   },
                   "FAIL  data folder: ", "\"DATA\"", "ERROR code:W2\r\n", "without a slash"},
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

  // Once a start has left its mark that the data folder held no journal, starts look in the
  // journals' folder alone: the check still finds the journal in the data folder and says what
  // makes a start finish it.
  game.write("DATA/vocast-transfers/data-folder-checked", "");
  EXPECT_EQ(check({"N1"}), 0) << out;
  EXPECT_NE(out.find("/vocast-transfer.3 holds a transfer from Gandalf to Merewyn not yet "
                     "finished (a node is making it, or stopped during it); fix: remove " +
                     folder +
                     "/vocast-transfers/data-folder-checked: the next start of a door "
                     "on any node then looks in the data folder too and finishes it\n"),
            std::string::npos)
      << out;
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

// --- What a check passes, but says ---------------------------------------------------------------

struct NoteCase {
  const char* what;
  std::function<void(e2e::GameSpec&)> change_spec;            // before the files are written
  std::function<void(const e2e::GameFolder&)> change_folder;  // after
  std::vector<std::string> options;                           // after N1, for the check and visit
  std::vector<std::pair<std::string, std::string>> lines;     // check's line start, and its text
  const char* log_says = nullptr;  // a visit first, whose node log says this
};

class CheckNote : public SysopView, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(CheckNote, AVisitWouldStartAndTheCheckSaysWhatHurtsLater) {
  const NoteCase& c = GetParam();
  if (c.change_spec) c.change_spec(spec);
  e2e::write_game(game, spec);
  if (c.change_folder) c.change_folder(game);
  std::vector<std::string> words = {"N1"};
  words.insert(words.end(), c.options.begin(), c.options.end());
  if (c.log_says) {
    e2e::Door door(game, {.args = words});
    EXPECT_TRUE(door.wait_for("alku.cns")) << door.received();
    door.close_caller();
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(log().find(c.log_says), std::string::npos) << log();
  }
  EXPECT_EQ(check(words), 0) << out;
  for (const auto& [start, text] : c.lines) {
    bool found = false;
    for (const std::string& line : lines_of(out))
      found = found || (line.starts_with(start) && line.find(text) != std::string::npos);
    EXPECT_TRUE(found) << start << "..." << text << "\n" << out;
  }
}

void old_date(e2e::GameSpec& spec) {
  spec.the_date = "01-01-1990";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckNote,
    ::testing::Values(
        // The board writes the drop file when a caller starts the door, and may remove it after.
        NoteCase{"drop file written for each call",
                 nullptr,
                 [](const e2e::GameFolder& game) { std::filesystem::remove(game / "DOOR32.SYS"); },
                 {},
                 {{"note  drop file: ",
                   "DOOR32.SYS is not there now: written by the board for "
                   "each call"}}},
        NoteCase{"a socket the board passes",
                 nullptr,
                 nullptr,
                 {},
                 {{"note  caller's line: ",
                   "an inherited socket, descriptor 5, which the board passes to the door"}}},
        NoteCase{
            "values no caller has",
            [](e2e::GameSpec& spec) {
              spec.drop.real_name = "Y";
              spec.drop.minutes = 0;
              spec.names = std::vector<std::pair<std::string, std::string>>{{"Y", "Gandalf"}};
            },
            [](const e2e::GameFolder& game) {
              e2e::Door32 drop;
              drop.real_name = "Y";
              drop.minutes = 0;
              drop.handle = 19200;
              game.write("DOOR32.SYS", e2e::door32_sys(drop));
            },
            {"--time_source=drop"},
            {{"note  drop file: ", "the caller's name \"Y\" is no one's name"},
             {"note  drop file: ", "port 19200 is no socket descriptor or serial port"},
             {"note  drop file: ", "0 minutes: with time_source = drop the visit ends at once"}}},
        // WWIV writes seconds on DOOR32.SYS line 9.
        NoteCase{"seconds for minutes",
                 [](e2e::GameSpec& spec) { spec.drop.minutes = 15180; },
                 nullptr,
                 {"--time_source=drop"},
                 {{"note  drop file: ", "15180 minutes is more than a day"}}},
        NoteCase{"seconds told as seconds",
                 [](e2e::GameSpec& spec) { spec.drop.minutes = 15180; },
                 nullptr,
                 {"--time_source=drop", "--drop_time=seconds"},
                 {{"ok    drop file: ", "15180 seconds (drop_time = seconds), given 253 minutes"}}},
        // ENiGMA writes 546 minutes for every caller.
        NoteCase{"a board's time capped by the sysop",
                 [](e2e::GameSpec& spec) { spec.drop.minutes = 546; },
                 nullptr,
                 {"--time_source=drop", "--max_minutes=60"},
                 {{"ok    drop file: ", "546 minutes, given 60 minutes (max_minutes)"}}},
        NoteCase{"the line chosen by the settings",
                 nullptr,
                 nullptr,
                 {"--line=stdio"},
                 {{"ok    drop file: ", "port 5 (not used: the settings choose the caller's line)"},
                  {"ok    caller's line: ", "standard input and output (line = stdio)"}}},
        NoteCase{"a speed above the standard ones",
                 [](e2e::GameSpec& spec) {
                   spec.drop.baud = 115200;
                   spec.link.use_fossil = 1;
                 },
                 nullptr,
                 {},
                 {{"ok    drop file: ", "speed 115200 (taken as 38400: line 12 of LINKTO.1 is 1"}}},
        NoteCase{"no maintenance program",
                 nullptr,
                 nullptr,
                 {},
                 {{"note  daily maintenance: ",
                   "EVENT.EXE not found: the daily maintenance is not run"}}},
        NoteCase{"a maintenance program that fails",
                 old_date,
                 [](const e2e::GameFolder& game) {
                   game.write_executable("DATA/EVENT.EXE", "#!/bin/sh\nexit 3\n");
                 },
                 {},
                 {{"note  daily maintenance: ", "; the last run, "},
                  {"note  daily maintenance: ", ", exited with status 3"}},
                 "EVENT.EXE exited with status 3"},
        NoteCase{"a maintenance script without #!",
                 old_date,
                 [](const e2e::GameFolder& game) {
                   game.write_executable("DATA/EVENT.EXE", "echo maintenance\n");
                 },
                 {},
                 {{"note  daily maintenance: ", "it has no #! line and is no Linux program"}},
                 "EVENT.EXE could not be started: Exec format error"},
        NoteCase{"PLAYERS.DAT cut short",
                 nullptr,
                 [](const e2e::GameFolder& game) {
                   game.write("DATA/PLAYERS.DAT",
                              game.read("DATA/PLAYERS.DAT").value_or("") + std::string(100, ' '));
                 },
                 {},
                 {{"note  PLAYERS.DAT: ",
                   "not a whole number of 240-byte records: its last 100 "
                   "bytes are no character"}}},
        NoteCase{"syslog",
                 nullptr,
                 [](const e2e::GameFolder& game) { game.write("vocast.ini", "syslog = on\n"); },
                 {},
                 {std::filesystem::exists("/dev/log")
                      ? std::make_pair("ok    node log: ", "syslog: through /dev/log")
                      : std::make_pair("note  node log: ",
                                       "syslog = on, but /dev/log does not exist")}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// An old DOOR32.SYS left beside the board's fresh door32.sys: the newer is read, and the check and
// the start line name both.
TEST_F(SysopView, OfTwoDropFilesDifferingInCaseTheNewerIsRead) {
  spec.link.drop_file = "DOOR32.SYS";
  e2e::write_game(game, spec);
  e2e::Door32 stale;
  stale.real_name = "Mary Jones";  // an earlier caller, who has no character here
  game.write("DOOR32.SYS", e2e::door32_sys(stale));
  game.write("door32.sys", e2e::door32_sys(spec.drop));
  std::filesystem::last_write_time(game / "DOOR32.SYS",
                                   std::filesystem::last_write_time(game / "door32.sys") - 3600s);

  EXPECT_EQ(check({"N1"}), 0) << out;
  const std::string fresh = (game / "door32.sys").string();
  EXPECT_NE(out.find("ok    drop file: " + fresh + ": caller \"John Smith\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("note  drop file: its folder holds " + (game / "DOOR32.SYS").string() +
                     " as well, whose name differs only in letter case: a visit reads the newer, " +
                     fresh),
            std::string::npos)
      << out;

  e2e::Door door(game, {.args = {"N1"}});
  EXPECT_TRUE(door.wait_for("alku.cns")) << door.received();
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(log().find("; drop file: " + fresh + ", the newer of it and " +
                       (game / "DOOR32.SYS").string()),
            std::string::npos)
      << log();
}

// The twins a board can leave (its drop file in upper case, or all in lower case with its own
// setting) are found by their names alone, whatever the link file's spelling, and the newer is
// read; a name the link file spells in no case found there is looked up in its folder, twins in
// any case included. A stale copy in mixed case beside the spelled name is not looked for.
TEST_F(SysopView, TheDropFileTwinsABoardLeavesAreFoundByTheirNames) {
  struct Case {
    const char* linked;  // line 1 of the link file
    const char* fresh;   // the board's drop file of this call
    const char* stale;   // an older copy of another caller's, or nullptr
    bool noted;          // the stale one is named as a twin
  };
  const Case cases[] = {
      {"door32.sys", "DOOR32.SYS", "door32.sys", true},
      {"Door32.Sys", "DOOR32.SYS", "door32.sys", true},
      {"Door32.Sys", "door32.sys", "DOOR32.SYS", true},
      {"DOOR32.SYS", "Door32.Sys", nullptr, false},
      {"DOOR32.SYS", "Door32.Sys", "dOOR32.sYS", true},
      {"DOOR32.SYS", "DOOR32.SYS", "Door32.Sys", false},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.linked) + ": " + c.fresh + " beside " + (c.stale ? c.stale : "nothing");
    std::filesystem::remove(game / "vocast.log");
    for (const auto& entry : std::filesystem::directory_iterator(game.path()))
      if (host::ascii_upper(entry.path().filename().string()) == "DOOR32.SYS")
        std::filesystem::remove(entry.path());
    spec.link.drop_file = c.linked;
    e2e::write_game(game, spec);
    std::filesystem::remove(game / c.linked);
    if (c.stale) {
      e2e::Door32 stale;
      stale.real_name = "Mary Jones";
      game.write(c.stale, e2e::door32_sys(stale));
      std::filesystem::last_write_time(game / c.stale,
                                       std::filesystem::file_time_type::clock::now() - 3600s);
    }
    game.write(c.fresh, e2e::door32_sys(spec.drop));

    EXPECT_EQ(check({"N1"}), 0) << what << "\n" << out;
    const std::string fresh = (game / c.fresh).string();
    EXPECT_NE(out.find("ok    drop file: " + fresh + ": caller \"John Smith\""), std::string::npos)
        << what << "\n"
        << out;
    const std::string note = c.stale ? "its folder holds " + (game / c.stale).string() : "";
    EXPECT_EQ(c.stale && out.find(note) != std::string::npos, c.noted) << what << "\n" << out;

    e2e::Door door(game, {.args = {"N1"}});
    EXPECT_TRUE(door.wait_for("alku.cns")) << what << "\n" << door.received();
    door.close_caller();
    EXPECT_EQ(door.wait_exit(), 0) << what;
    EXPECT_EQ(log().find("; drop file: " + fresh + ", the newer of it and ") != std::string::npos,
              c.noted)
        << what << "\n"
        << log();
  }
}

// With SETUP.1 missing a visit makes SETUP.1, NAMELIST.DAT, TheDate.Dat and PLAYERS.DAT where
// nothing of the game is: each is logged with why, and the next check names them instead of
// passing their placeholders as the game's files.
TEST_F(SysopView, FilesAVisitMadeAreLoggedAndTheCheckNamesThem) {
  e2e::write_game(game, spec);
  std::filesystem::remove(game / "SETUP.1");
  {
    e2e::Door door(game, {.args = {"N1"}});
    EXPECT_EQ(door.wait_exit(), 0);
  }
  const std::string logged = log();
  EXPECT_EQ(check({"N1"}), 1) << out;
  for (const char* file : {"SETUP.1", "NAMELIST.DAT", "TheDate.Dat", "PLAYERS.DAT"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(game.exists(file));
    const std::string made = "/" + std::string(file) + " because it was missing: ";
    EXPECT_NE(logged.find(" note: made "), std::string::npos) << logged;
    EXPECT_NE(logged.find(made), std::string::npos) << logged;
    bool named = false;
    for (const std::string& line : lines_of(out))
      named = named ||
              (line.starts_with("note  made by a visit: ") &&
               line.find("/" + std::string(file) + ": made by a visit on ") != std::string::npos &&
               line.find("because it was missing") != std::string::npos);
    EXPECT_TRUE(named) << out;
  }
  EXPECT_NE(out.find("NAMELIST.DAT holds only \"OAT ~NEA\", what a visit makes when the file is "
                     "missing"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("PLAYERS.DAT: 0 records: no caller has a character"), std::string::npos)
      << out;
}

// Record 5 without its slash names a folder: nothing is made beside it.
TEST_F(SysopView, ADataFolderWithoutItsSlashGetsNoFilesBesideIt) {
  e2e::write_game(game, spec);
  game.write("SETUP.1", e2e::setup_cfg("NEWS.ASC", "20", "3", "DATA"));
  const auto before = snapshot(game);
  e2e::Door door(game, {.args = {"N1"}});
  EXPECT_EQ(door.wait_exit(), 0);
  auto after = snapshot(game);
  after.erase("vocast.log");
  after.erase("TimeLeft.1");  // the end of a visit that reported an error writes the time back
  after.erase("NodeLock.1");  // the node's own lock, held for the visit's life
  auto unchanged = before;
  unchanged.erase("TimeLeft.1");
  EXPECT_EQ(after, unchanged);
}

// A door started by hand in a folder that is no node folder draws the console on the terminal
// and leaves its log there; once the terminal is back it says on standard error why it stopped.
TEST_F(SysopView, ADoorStartedInTheWrongFolderSaysSoOnItsTerminal) {
  e2e::Door door(game, {.args = {"N1"}, .caller = false, .pty = true});
  EXPECT_EQ(door.wait_exit(), 0);
  door.drain_for(0ms);
  EXPECT_NE(door.terminal().find("vocast: node 1 stopped: cannot open LINKTO.1"), std::string::npos)
      << door.terminal();
  EXPECT_NE(door.terminal().find("vocast: the node log is "), std::string::npos) << door.terminal();
}

// Root checking a folder that the board's user owns: said, and nothing changes owner.
TEST_F(SysopView, RootInTheBoardUsersFolderIsWarned) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  e2e::write_game(game, spec);
  ASSERT_EQ(chown(game.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(check({"N1"}), 0) << out;
  EXPECT_NE(
      out.find("note  user: running as root in " + game.path().string() + ", which uid 65534"),
      std::string::npos)
      << out;
  struct stat st;
  ASSERT_EQ(stat(game.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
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
  // The start line says which line the caller is on and the time the visit was given (the
  // TimeLeft file's, less the two seconds of the start).
  EXPECT_NE(logged[0].find("; line: an inherited socket, descriptor 5; time: " +
                           std::to_string(GetParam().minutes_left) +
                           " minutes 3 seconds (from TimeLeft.1)"),
            std::string::npos)
      << logged[0];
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

// Many nodes append to one log at the same time: every line stays whole.
TEST_F(SysopView, NodesSharingTheLogLeaveWholeLines) {
  constexpr int kRuns = 12;
  for (int node = 1; node <= kRuns; ++node) {
    spec.node = node;
    spec.link.drop_file = "node" + std::to_string(node) + "/DOOR32.SYS";  // each node's own
    e2e::write_game(game, spec);
  }
  std::vector<std::unique_ptr<e2e::Door>> doors;
  for (int i = 0; i < kRuns; ++i)
    doors.push_back(
        std::make_unique<e2e::Door>(game, e2e::Launch{.args = {"N" + std::to_string(i + 1)}}));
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

// The log rotated as logrotate does it, by renaming, in the middle of a visit: the rest of the
// visit goes to the new file, and the door holds no descriptor of the log meanwhile.
TEST_F(SysopView, LogRotatedByRenamingInTheMiddleOfAVisitLosesNothing) {
  e2e::write_game(game, spec);
  e2e::Door door(game, {.args = {"N1"}});
  ASSERT_TRUE(door.wait_for("alku.cns")) << door.received();
  const std::filesystem::path fds = "/proc/" + std::to_string(door.pid()) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds)) {
    std::error_code gone;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), gone);
    EXPECT_NE(target.filename(), "vocast.log") << fd.path() << " is open on " << target;
  }
  std::filesystem::rename(game / "vocast.log", game / "vocast.log.1");
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);

  const std::vector<std::string> before = lines_of(game.read("vocast.log.1").value_or(""));
  const std::vector<std::string> after = lines_of(log());
  ASSERT_EQ(before.size(), 1u) << game.read("vocast.log.1").value_or("");
  EXPECT_NE(before.front().find(" start: N1 in "), std::string::npos) << before.front();
  ASSERT_EQ(after.size(), 1u) << log();
  EXPECT_NE(after.front().find(" end: carrier lost"), std::string::npos) << after.front();
}

}  // namespace
