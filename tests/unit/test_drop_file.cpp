#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "door/drop_file.h"
#include "door/errors.h"
#include "door/visit.h"
#include "door_test.h"
#include "host/runtime_error.h"
#include "line/serial.h"
#include "sysop/console.h"

namespace fs = std::filesystem;

namespace {

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& line : lines) out << line << "\r\n";
}

class DropFileTest : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    write_drop_file();
  }

  // A drop file of the DORINFO kind, under a name of its own.
  void write_drop_file(const fs::path& file = "CALLER.DEF") {
    write_lines(file, {"THE BOARD", "COM2", "  JOHN", " SMITH ", "45", "2401 BAUD,N,8,1"});
  }

  // The link file for that drop file, with some lines (numbered from 1) replaced.
  void write_link(const std::map<int, std::string>& changes = {}, int lines = 12,
                  const fs::path& file = "LINKTO.BBS") {
    std::vector<std::string> link = {"CALLER.DEF",
                                     "03 01 20",
                                     "02 04 01",
                                     "05 01 03",
                                     "not used",
                                     "06 01 06",
                                     "N81",
                                     "0",
                                     "2",
                                     "0",
                                     "1",
                                     "0",
                                     "after the twelfth line"};
    for (const auto& [number, text] : changes) link[static_cast<std::size_t>(number - 1)] = text;
    link.resize(static_cast<std::size_t>(lines));
    write_lines(file, link);
  }

  // Reads the files and returns the line settings (with RealName in visit(), and time_left()).
  line::LineSettings read(const std::map<int, std::string>& changes = {}) {
    write_link(changes);
    door::visit() = door::Visit{};
    line::line_settings() = line::LineSettings{};
    door::time_left() = door::TimeLeft{};
    door::read_link_and_drop_files();
    return line::line_settings();
  }
};

TEST_F(DropFileTest, TakesEveryValueFromItsPlace) {
  const line::LineSettings line = read();
  EXPECT_EQ(door::visit().RealName, "JOHN");
  EXPECT_EQ(line.com_port, 2);
  EXPECT_EQ(door::time_left().minutes, 45);
  EXPECT_EQ(door::time_left().seconds, 30);
  EXPECT_EQ(line.baud, 2401);
  EXPECT_EQ(line.parity, 0);
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_EQ(line.stop_bits, 1);
  EXPECT_EQ(line.irq, 0);
  EXPECT_EQ(line.flow_control, 2);
  EXPECT_EQ(line.close_at_exit, 1);
  EXPECT_EQ(line.use_fossil, 0);

  const line::LineSettings other = read({{8, "5"}, {9, " 3"}, {11, "0"}, {12, "1"}});
  EXPECT_EQ(other.irq, 5);
  EXPECT_EQ(other.flow_control, 3);
  EXPECT_EQ(other.close_at_exit, 0);
  EXPECT_EQ(other.use_fossil, 1);
}

TEST_F(DropFileTest, LineFormat) {
  struct Case {
    const char* format;
    int parity, data_bits, stop_bits;
  };
  const Case cases[] = {
      {"N81", 0, 8, 1}, {"E71", 2, 7, 1}, {"o82", 1, 8, 2},
      {"e7", 2, 7, 0},  {"X91", 0, 8, 1}, {"", 0, 8, 0},
  };
  for (const Case& c : cases) {
    const line::LineSettings line = read({{7, c.format}});
    EXPECT_EQ(line.parity, c.parity) << c.format;
    EXPECT_EQ(line.data_bits, c.data_bits) << c.format;
    EXPECT_EQ(line.stop_bits, c.stop_bits) << c.format;
  }
}

TEST_F(DropFileTest, LastNameIsJoinedOnlyForDorinfoFiles) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"DORINFO1.DEF", "JOHN SMITH"},
      {"dorinfo3.def", "JOHN SMITH"},
      {"sub/Dorinfo.x", "JOHN SMITH"},
      {"CALLER.DEF", "JOHN"},
  };
  fs::create_directory("sub");
  for (const Case& c : cases) {
    write_drop_file(c.path);
    read({{1, c.path}});
    EXPECT_EQ(door::visit().RealName, c.name) << c.path;
  }
}

TEST_F(DropFileTest, TheLinkFilesFirstLineIsTakenWhole) {
  const std::string path = "drop, \"1\".def";
  write_drop_file(path);
  read({{1, path}});
  EXPECT_EQ(door::visit().RealName, "JOHN");
}

TEST_F(DropFileTest, TimeIsTakenOnlyFromAFullPosition) {
  struct Case {
    const char* position;
    int minutes;
  };
  const Case cases[] = {
      {"05 01 03", 45}, {"05 02 01", 5},  {"00 01 03", 15},
      {"05 00 03", 15}, {"05 01 00", 15}, {"", 15},
  };
  for (const Case& c : cases) {
    door::time_left() = {};
    read({{4, c.position}});
    EXPECT_EQ(door::time_left().minutes, c.minutes) << c.position;
    EXPECT_EQ(door::time_left().seconds, 30) << c.position;
  }
}

// The drop file is read once for all its fields: a line that two fields take from gives each its
// part.
TEST_F(DropFileTest, FieldsOnOneLineEachGetTheirPart) {
  const line::LineSettings line = read({{2, "06 06 04"}, {4, "06 01 02"}});
  EXPECT_EQ(door::visit().RealName, "BAUD");
  EXPECT_EQ(door::time_left().minutes, 24);
  EXPECT_EQ(line.baud, 2401);
}

TEST_F(DropFileTest, Speed) {
  struct Case {
    const char* use_fossil;
    const char* keep_speed;
    const char* speed_position;  // in "45" (line 5) or "2401 BAUD" (line 6)
    long baud;
  };
  const Case cases[] = {
      {"0", "0", "06 01 06", 2401},  // any speed is passed on without FOSSIL
      {"0", "1", "06 01 06", 0},     // keep the board's speed
      {"1", "1", "06 01 06", 4800},  // keep-speed means nothing with FOSSIL
      {"1", "0", "06 01 01", 300},   // "2"
      {"1", "0", "05 01 02", 300},   // "45"
      {"1", "0", "06 01 00", 0},     // an empty field
  };
  for (const Case& c : cases) {
    const line::LineSettings line =
        read({{12, c.use_fossil}, {10, c.keep_speed}, {6, c.speed_position}});
    EXPECT_EQ(line.baud, c.baud) << c.use_fossil << c.keep_speed << " " << c.speed_position;
  }
}

TEST_F(DropFileTest, FossilSpeedTable) {
  const std::pair<long, long> cases[] = {
      {-5, 0},       {0, 0},         {1, 300},       {300, 300},     {301, 1200},
      {1200, 1200},  {2400, 2400},   {2401, 4800},   {4801, 9600},   {9600, 9600},
      {9601, 19200}, {19200, 19200}, {19201, 38400}, {38400, 38400}, {115200, 38400},
  };
  for (const auto& [baud, raised] : cases) EXPECT_EQ(door::fossil_speed(baud), raised) << baud;
}

TEST_F(DropFileTest, APositionBeforeTheFirstLineGivesAnEmptyField) {
  const line::LineSettings line = read({{2, "00 01 20"}, {3, "-1 04 01"}, {6, "00 01 06"}});
  EXPECT_EQ(door::visit().RealName, "");
  EXPECT_EQ(line.com_port, 0);
  EXPECT_EQ(line.baud, 0);
}

TEST_F(DropFileTest, BrokenFilesAreRunTimeErrors) {
  struct Case {
    std::map<int, std::string> changes;
    const char* message;  // a part of the error's text that names the fault
    int link_lines = 12;
  };
  const Case cases[] = {
      {{}, "LINKTO.BBS has 11 lines", 11},
      {{{1, "NOWHERE.DEF"}}, "NOWHERE.DEF: No such file"},
      {{{2, "07 01 20"}}, "no line 7"},
      {{{4, "09 01 03"}}, "no line 9"},
      {{{2, "03 00 20"}}, "LINKTO.BBS line 2"},
      {{{3, "02 00 01"}}, "LINKTO.BBS line 3"},
      {{{6, "06 01 -1"}}, "LINKTO.BBS line 6"},
      {{{1, "DORINFO1.DEF"}, {2, "06 01 04"}}, "no line 7"},  // the last name's line
      {{{1, "BIG.DEF"}, {2, "01 01 05"}, {3, "01 01 05"}, {4, "01 01 05"}, {6, "01 01 05"}},
       "70000"},
  };
  write_drop_file("DORINFO1.DEF");
  write_lines("BIG.DEF", {"70000"});
  for (const Case& c : cases) {
    write_link(c.changes, c.link_lines);
    try {
      door::read_link_and_drop_files();
      ADD_FAILURE() << "no error; expected " << c.message;
    } catch (const host::RuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  fs::remove("LINKTO.BBS");
  EXPECT_THROW(door::read_link_and_drop_files(), host::RuntimeError) << "missing link file";
}

TEST_F(DropFileTest, LinkFileNamePerNode) {
  EXPECT_EQ(door::link_file_name(0), "LINKTO.BBS");
  EXPECT_EQ(door::link_file_name(3), "LINKTO.3");
  EXPECT_EQ(door::link_file_name(12), "LINKTO.12");
  write_link({{3, "05 01 02"}}, 12, "LINKTO.12");
  door::visit().NodeNumber = 12;
  door::read_link_and_drop_files();
  EXPECT_EQ(line::line_settings().com_port, 45);
}

// The layouts that say their node (DOOR32.SYS line 11, DOOR.SYS line 4, in any letter case and
// under a board's own spelling such as door32-1.sys) are played only on that node; node 0 (a
// single-node board) and a drop file whose node line holds no number take any.
TEST_F(DropFileTest, ADropFileThatSaysItIsAnotherNodesIsRefused) {
  struct Case {
    const char* file;
    int node_line;
    const char* says;
    int node;
    bool refused;
  };
  const Case cases[] = {
      {"DOOR32.SYS", 11, "2", 1, true},   {"door32-1.sys", 11, " 1 ", 1, false},
      {"door32.sys", 11, "1", 2, true},   {"DOOR.SYS", 4, "3", 1, true},
      {"DOOR.SYS", 4, "1", 1, false},     {"DOOR32.SYS", 11, "2", 0, false},
      {"DOOR32.SYS", 11, "0", 1, false},  {"DOOR32.SYS", 11, "x", 1, false},
      {"DORINFO1.DEF", 0, "2", 1, false}, {"CHAIN.TXT", 0, "2", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " says " + c.says + ", node " + std::to_string(c.node));
    const door::DropFormat* format = door::drop_format_of(c.file);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->node_line, c.node_line);
    std::vector<std::string> lines(11, "1");
    lines[1] = "JOHN SMITH";
    if (c.node_line > 0) lines[static_cast<std::size_t>(c.node_line - 1)] = c.says;
    write_lines(c.file, lines);
    write_link({{1, c.file}, {2, "02 01 20"}, {3, "01 01 03"}, {4, "00 00 00"}, {6, "01 01 03"}},
               12, door::link_file_name(c.node));
    door::visit() = door::Visit{};
    door::visit().NodeNumber = c.node;
    try {
      door::read_link_and_drop_files();
      EXPECT_FALSE(c.refused);
      EXPECT_TRUE(door::visit().RealName.starts_with("JOHN SMITH")) << door::visit().RealName;
    } catch (const host::RuntimeError& error) {
      EXPECT_TRUE(c.refused) << error.what();
      const std::string what = error.what();
      EXPECT_NE(what.find(std::string("is node ") + c.says + "'s drop file"), std::string::npos);
      EXPECT_NE(what.find("not node " + std::to_string(c.node) + "'s"), std::string::npos);
      EXPECT_NE(error.fix.find("line 1 of " + door::link_file_name(c.node)), std::string::npos);
      EXPECT_EQ(door::visit().RealName, "") << "the other node's caller is not named";
    }
    fs::remove(c.file);
  }
}

TEST_F(DropFileTest, ALineThatDoesNotAnswerEndsTheProgramOnTheConsoleOnly) {
  write_lines("CALLER.DEF", {"250", "JOHN"});
  write_link({{2, "02 01 20"}, {3, "01 01 03"}, {4, "00 00 00"}, {6, "01 01 03"}, {12, "1"}});
  EXPECT_THROW(door::read_drop_file(), door::ProgramEnd);
  EXPECT_EQ(sysop::console().row_text(1).substr(0, 45),
            " SYSOP: Fossil was not initialized correctly.");
  EXPECT_EQ(sysop::console().row(), 2);
  EXPECT_EQ(sysop::console().col(), 1);
}

TEST_F(DropFileTest, NoCheckForALocalCaller) {
  write_lines("CALLER.DEF", {"0", "JOHN"});
  write_link({{2, "02 01 20"}, {3, "01 01 03"}, {4, "00 00 00"}, {6, "01 01 03"}, {12, "1"}});
  EXPECT_NO_THROW(door::read_drop_file());
  EXPECT_EQ(line::line_settings().com_port, 0);
  EXPECT_EQ(sysop::console().row_text(1), std::string(80, ' '));
}

TEST_F(DropFileTest, AnInheritedSocketPassesTheCheck) {
  for (const char* fossil : {"1", "0"}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    write_lines("CALLER.DEF", {std::to_string(fds[0]), "JOHN"});
    write_link({{2, "02 01 20"}, {3, "01 01 03"}, {4, "00 00 00"}, {6, "01 01 03"}, {12, fossil}});
    EXPECT_NO_THROW(door::read_drop_file()) << fossil;
    EXPECT_EQ(line::line_settings().com_port, fds[0]);
    if (fossil[0] == '1') {
      EXPECT_EQ(line::line_settings().irq, line::kLineOpened);
    }
    line::serial_reset();
    close(fds[1]);
    close(fds[0]);
  }
  EXPECT_EQ(sysop::console().row_text(1), std::string(80, ' '));
}

}  // namespace
