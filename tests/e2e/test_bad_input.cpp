// Bad input as the board can hand it to the door: data files cut short, binary or missing, a
// path no file name can hold, a FIFO or a device where a file should be, a caller who is gone at
// any kind of prompt, and the board's SIGTERM or SIGHUP there. The door ends through its own
// error path or with a clear message, and what PLAYERS.DAT holds is kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using namespace std::chrono_literals;

gamedata::PlayerRecord osric() {
  gamedata::PlayerRecord record = k::caller_with("300", "700");
  record.name = "Osric";
  return record;
}

// Bytes that are no text: every value from 0 to 255 over and over, from a fixed start.
std::string binary_bytes(std::size_t size, unsigned seed) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>((seed + i * 7 + i / 3) & 0xFF);
  return out;
}

// The records of PLAYERS.DAT, 240 bytes each (a short tail is left out).
std::vector<std::string> records_of(const std::string& file) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + gamedata::RecordLength <= file.size(); at += gamedata::RecordLength)
    out.push_back(file.substr(at, gamedata::RecordLength));
  return out;
}

// What PLAYERS.DAT must look like after the run.
enum class Kept {
  Unchanged,    // byte for byte
  Empty,        // there was none; at most an empty one was made
  CallerSaved,  // same length, the caller's money as it was, every other record byte for byte
};

struct FileCase {
  const char* name;
  std::function<void(e2e::GameSpec&)> change;
  const char* shown;  // on the sysop's screen or the caller's, or nullptr: a silent end
  bool reaches_menu;
  Kept kept;
  const char* removed = nullptr;  // a file taken away after the game is written
  // A FIFO made in place of this file after the game is written.
  const char* fifo = nullptr;
  // What the node log tells the sysop, or nullptr.
  const char* told = nullptr;
};

// SETUP.1 with `news` and `data_dir` as records 1 and 5.
std::string setup_with(const std::string& news, const std::string& data_dir) {
  return e2e::setup_cfg(news, "20", "3", data_dir);
}

class BadFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(BadFile, TakesTheErrorPathAndKeepsThePlayers) {
  const FileCase& c = GetParam();
  e2e::GameSpec spec = k::castle_game(k::caller_with("1000", "5000"), {osric()});
  c.change(spec);
  e2e::GameFolder game;
  e2e::write_game(game, spec);
  if (c.removed) std::filesystem::remove(game / c.removed);
  if (c.fifo) {
    std::filesystem::remove(game / c.fifo);
    ASSERT_EQ(mkfifo((game / c.fifo).c_str(), 0600), 0);
  }
  const std::optional<std::string> before = game.read("PLAYERS.DAT");

  e2e::Door door(game, {.args = {"N1"}, .pty = true});
  bool menu = false;
  if (door.wait_for(k::kPause)) {
    door.send(" ");
    menu = door.wait_for(k::kPrompt);
    if (menu) door.send("G");
  }
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(menu, c.reaches_menu);
  if (c.shown) {
    EXPECT_TRUE(door.terminal().find(c.shown) != std::string::npos ||
                door.received().find(c.shown) != std::string::npos)
        << "\"" << c.shown << "\" not shown; the sysop saw:\n"
        << door.terminal_screen().text();
  }
  if (c.told) {
    const std::string log = game.read("vocast.log").value_or("");
    EXPECT_NE(log.find(c.told), std::string::npos)
        << "the sysop was not told \"" << c.told << "\"; the node log holds:\n"
        << log;
  }

  const std::optional<std::string> after = game.read("PLAYERS.DAT");
  if (c.kept == Kept::Unchanged) {
    EXPECT_EQ(after, before);
    return;
  }
  if (c.kept == Kept::Empty) {
    EXPECT_EQ(after.value_or(""), "");
    return;
  }
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->size(), before->size());
  EXPECT_EQ(after->substr(records_of(*after).size() * gamedata::RecordLength),
            before->substr(records_of(*before).size() * gamedata::RecordLength))
      << "the short tail changed";
  const std::vector<std::string> old_records = records_of(*before);
  const std::vector<std::string> new_records = records_of(*after);
  ASSERT_FALSE(new_records.empty());
  const gamedata::PlayerRecord caller = gamedata::parse_record(new_records[0]);
  EXPECT_EQ(caller.money_on_hand, "1000");
  EXPECT_EQ(caller.money_in_bank, "5000");
  for (std::size_t i = 1; i < old_records.size(); ++i) EXPECT_EQ(new_records[i], old_records[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    ::testing::Values(
        FileCase{"PlayersDatWithAPartialLastRecord",
                 [](e2e::GameSpec& s) {
                   s.files["PLAYERS.DAT"] =
                       e2e::players_dat(*s.players) + std::string(100, 'x') + "\r\n";
                   s.players.reset();
                 },
                 nullptr, true, Kept::CallerSaved},
        FileCase{"CallersRecordCutShort",
                 [](e2e::GameSpec& s) {
                   s.files["PLAYERS.DAT"] = e2e::players_dat(*s.players).substr(0, 100);
                   s.players.reset();
                 },
                 nullptr, false, Kept::Unchanged},
        FileCase{"PlayersDatOfBinaryGarbage",
                 [](e2e::GameSpec& s) {
                   s.files["PLAYERS.DAT"] = binary_bytes(2000, 3);
                   s.players.reset();
                 },
                 nullptr, false, Kept::Unchanged},
        FileCase{"NameListWithGarbageAndOverlongLines",
                 [](e2e::GameSpec& s) {
                   s.files["NAMELIST.DAT"] = binary_bytes(300, 9) + "\r\n" +
                                             std::string(20000, 'n') + "~" +
                                             std::string(20000, 'c') + "\r\nJohn Smith~Gandalf\r\n";
                   s.names.reset();
                 },
                 nullptr, true, Kept::CallerSaved},
        FileCase{"NameListOfGarbageOnly",
                 [](e2e::GameSpec& s) {
                   s.files["NAMELIST.DAT"] = binary_bytes(3000, 1);
                   s.names.reset();
                 },
                 nullptr, false, Kept::Unchanged},
        FileCase{"SetupCfgShort", [](e2e::GameSpec& s) { s.files["SETUP.1"] = "NEWS.ASC"; },
                 nullptr, true, Kept::CallerSaved},
        // Its records hold control bytes, which no path can hold.
        FileCase{"SetupCfgOfBinaryGarbage",
                 [](e2e::GameSpec& s) { s.files["SETUP.1"] = binary_bytes(400, 5); },
                 "ERROR code:W2", false, Kept::Unchanged, nullptr, nullptr,
                 "SETUP.1 record 1 (the daily news file) holds a control character"},
        // A NUL would cut the path: NAMELIST.DAT, TheDate.Dat and the rest would all be written
        // over PLAYERS.DAT.
        FileCase{"NulInTheDataFolder",
                 [](e2e::GameSpec& s) {
                   s.files["SETUP.1"] = setup_with("NEWS.ASC", std::string("PLAYERS.DAT\0more", 16));
                 },
                 "ERROR code:W2", false, Kept::Unchanged, nullptr, nullptr,
                 "SETUP.1 record 5 (the data folder) holds a control character (byte 0 at "
                 "position 12 of \"PLAYERS.DAT^@more\")"},
        FileCase{"ControlByteInTheNewsFile",
                 [](e2e::GameSpec& s) { s.files["SETUP.1"] = setup_with("NEWS\x1b.ASC", ""); },
                 "ERROR code:W2", false, Kept::Unchanged, nullptr, nullptr,
                 "SETUP.1 record 1 (the daily news file) holds a control character"},
        FileCase{"ControlByteInTheDropFilePath",
                 [](e2e::GameSpec& s) {
                   e2e::LinkFile link = s.link;
                   link.drop_file = std::string("DOOR32.SYS\0", 11);
                   s.files["LINKTO.1"] = e2e::link_file(link);
                 },
                 "ERROR code:W2", false, Kept::Unchanged, nullptr, nullptr,
                 "LINKTO.1 line 1 (the drop file) holds a control character"},
        FileCase{"DropFileIsADevice",
                 [](e2e::GameSpec& s) {
                   e2e::LinkFile link = s.link;
                   link.drop_file = "/dev/zero";
                   s.files["LINKTO.1"] = e2e::link_file(link);
                 },
                 "ERROR code:W2", false, Kept::Unchanged, nullptr, nullptr,
                 "cannot open /dev/zero: it is a device"},
        FileCase{"DropFileIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:W2", false,
                 Kept::Unchanged, nullptr, "DOOR32.SYS", "cannot open DOOR32.SYS: it is a FIFO"},
        FileCase{"LinkFileIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:W2", false,
                 Kept::Unchanged, nullptr, "LINKTO.1", "cannot open LINKTO.1: it is a FIFO"},
        FileCase{"SetupCfgIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:W2", false,
                 Kept::Unchanged, nullptr, "SETUP.1", "cannot open SETUP.1: it is a FIFO"},
        FileCase{"TimeLeftIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:RNG", false,
                 Kept::Unchanged, nullptr, "TimeLeft.1", "cannot open TimeLeft.1: it is a FIFO"},
        FileCase{"NameListIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:W1", false,
                 Kept::Unchanged, nullptr, "NAMELIST.DAT", "cannot open NAMELIST.DAT: it is a FIFO"},
        FileCase{"TheDateIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:W2", false, Kept::Unchanged,
                 nullptr, "TheDate.Dat", "cannot open TheDate.Dat: it is a FIFO"},
        FileCase{"PlayersDatIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:W2", false,
                 Kept::Unchanged, nullptr, "PLAYERS.DAT", "cannot open PLAYERS.DAT: it is a FIFO"},
        FileCase{"VocastIniIsAFifo", [](e2e::GameSpec&) {}, "vocast.ini: it is a FIFO", false,
                 Kept::Unchanged, nullptr, "vocast.ini"},
        FileCase{"WelcomeScreenIsAFifo", [](e2e::GameSpec&) {}, "ERROR code:N8", false,
                 Kept::CallerSaved, nullptr, "CASTLE/alku.cns",
                 "cannot open CASTLE\\alku.cns: it is a FIFO"},
        FileCase{"WelcomeScreenLargerThanAnyScreen",
                 [](e2e::GameSpec& s) { s.screens["alku.cns"] = std::string(2 << 20, 'x'); },
                 "ERROR code:N8", false, Kept::CallerSaved, nullptr, nullptr,
                 "CASTLE\\alku.cns is larger than 1024 KiB"},
        FileCase{"WelcomeScreenOfBinaryBytes",
                 [](e2e::GameSpec& s) {
                   std::string bytes = binary_bytes(3000, 0);
                   std::erase(bytes, '\x1a');  // the end-of-file mark would end it early
                   std::erase(bytes, '*');     // and a page break would want a key
                   s.screens["alku.cns"] = bytes + "\r\n" + k::kPause;
                 },
                 nullptr, true, Kept::CallerSaved},
        FileCase{"NoLinkFile", [](e2e::GameSpec&) {}, "ERROR code:W2", false, Kept::Unchanged,
                 "LINKTO.1"},
        FileCase{"NoDropFile",
                 [](e2e::GameSpec& s) {
                   e2e::LinkFile link = s.link;
                   link.drop_file = "NOWHERE.SYS";
                   s.files["LINKTO.1"] = e2e::link_file(link);
                 },
                 "ERROR code:W2", false, Kept::Unchanged},
        FileCase{"NoSetupCfg", [](e2e::GameSpec&) {}, nullptr, true, Kept::CallerSaved, "SETUP.1"},
        FileCase{"NoTimeLeftFile", [](e2e::GameSpec& s) { s.time_left.reset(); }, "ERROR code:RNG",
                 false, Kept::Unchanged},
        FileCase{"NoNameList", [](e2e::GameSpec& s) { s.names.reset(); }, nullptr, false,
                 Kept::Unchanged},
        FileCase{"NoPlayersDat", [](e2e::GameSpec& s) { s.players.reset(); }, nullptr, false,
                 Kept::Empty},
        FileCase{"NoWelcomeScreen", [](e2e::GameSpec&) {}, "ERROR code:N8", false,
                 Kept::CallerSaved, "CASTLE/alku.cns"},
        FileCase{"NoCastleMenuScreen", [](e2e::GameSpec&) {}, "ERROR code:N8", false,
                 Kept::CallerSaved, "CASTLE/castle.cns"},
        FileCase{"NoCastleFolderFile", [](e2e::GameSpec&) {}, "ERROR code:N8", false,
                 Kept::CallerSaved, "vocast.cfg"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- SETUP.CFG's fight limits ------------------------------------------------------------------

// A fight limit with more after its digits, or blanks in front, counts as the number it holds: a
// caller whose counts stand at the limits gets in, and the counts are saved as those numbers.
struct FightLimitCase {
  const char* name;
  const char* forest_limit;
  const char* player_limit;
  const char* forest_saved;
  const char* player_saved;
};

class FightLimit : public ::testing::TestWithParam<FightLimitCase> {};

TEST_P(FightLimit, CallerAtTheLimitGetsInAndTheWholeNumberIsSaved) {
  const FightLimitCase& c = GetParam();
  gamedata::PlayerRecord caller = k::caller_with("1000", "5000");
  caller.forest_fights = "45";
  caller.player_fights = "5";
  e2e::GameSpec spec = k::castle_game(caller);
  spec.forest_fights = c.forest_limit;
  spec.player_fights = c.player_limit;
  k::Visit visit(spec);
  visit.enter();
  visit.leave();
  const gamedata::PlayerRecord saved = visit.record("Gandalf");
  EXPECT_EQ(saved.forest_fights, c.forest_saved);
  EXPECT_EQ(k::trimmed(saved.player_fights), c.player_saved);
}

INSTANTIATE_TEST_SUITE_P(Limits, FightLimit,
                         ::testing::Values(FightLimitCase{"Plain", "30", "4", "30", "4"},
                                           FightLimitCase{"LettersAfterTheDigits", "20abc", "3x",
                                                          "20", "3"},
                                           FightLimitCase{"BlanksInFront", " 20", " 3", "20", "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A caller who is gone, and the board's signals, at each kind of prompt ----------------------

// The block cursor line input draws once it is ready for the caller's keys (what was typed
// before it is dropped).
constexpr const char* kLineCursor = "\xDE\b";

struct Prompt {
  const char* name;
  std::vector<std::pair<const char*, const char*>> steps;  // keys, then the text that follows
};

const Prompt kPrompts[] = {
    {"MenuChoice", {}},
    {"PressAnyKey", {{"t", kLineCursor}, {"999999\r", k::kPause}}},
    {"YesNo",
     {{"t", kLineCursor},
      {"10\r", "Transfer to whom?"},
      {"", kLineCursor},
      {"Osric\r", "Do you mean "}}},
    {"LineInput", {{"t", kLineCursor}}},
};

enum class End { DeadLine, Sigterm, Sighup };

class GoneAtPrompt : public ::testing::TestWithParam<std::tuple<Prompt, End>> {};

TEST_P(GoneAtPrompt, EndsAndKeepsTheCharacter) {
  const auto& [prompt, end] = GetParam();
  k::Visit visit(k::castle_game(k::caller_with("1000", "5000"), {osric()}));
  const std::string osric_before = records_of(visit.game().read("PLAYERS.DAT").value()).at(1);
  visit.enter();
  // A deposit first, so that there is something of this visit's to keep.
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("d", kLineCursor));
  ASSERT_TRUE(visit.step("100\r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  for (const auto& [keys, text] : prompt.steps) {
    if (*keys) visit.door().send(keys);
    ASSERT_TRUE(visit.expect(text));
  }
  visit.door().drain_for(50ms);

  switch (end) {
    case End::DeadLine:
      visit.door().close_caller();
      break;
    case End::Sigterm:
      ASSERT_EQ(kill(visit.door().pid(), SIGTERM), 0);
      break;
    case End::Sighup:
      ASSERT_EQ(kill(visit.door().pid(), SIGHUP), 0);
      break;
  }
  EXPECT_EQ(visit.door().wait_exit(), 0);

  const std::string after = visit.game().read("PLAYERS.DAT").value();
  ASSERT_EQ(after.size(), 2 * gamedata::RecordLength);
  const gamedata::PlayerRecord caller = visit.record("Gandalf");
  EXPECT_EQ(caller.money_on_hand, "900");
  EXPECT_EQ(caller.money_in_bank, "5100");
  EXPECT_EQ(records_of(after).at(1), osric_before);
  EXPECT_FALSE(visit.game().exists("MAIL.2"));
}

std::string prompt_case_name(const ::testing::TestParamInfo<std::tuple<Prompt, End>>& info) {
  static const char* const kEnds[] = {"DeadLine", "Sigterm", "Sighup"};
  return std::string(std::get<0>(info.param).name) + "_" +
         kEnds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Prompts, GoneAtPrompt,
                         ::testing::Combine(::testing::ValuesIn(kPrompts),
                                            ::testing::Values(End::DeadLine, End::Sigterm,
                                                              End::Sighup)),
                         prompt_case_name);

}  // namespace
