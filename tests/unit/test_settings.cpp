#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "door/settings.h"
#include "door/startup.h"
#include "door_test.h"
#include "host/dos_path.h"
#include "host/runtime_error.h"
#include "line/line_choice.h"

namespace {

using line::Charset;
using line::LineKind;

class Settings : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    door::host_settings() = door::HostSettings{};
    line::line_choice() = line::LineChoice{};
  }
  void TearDown() override {
    door::host_settings() = door::HostSettings{};
    line::line_choice() = line::LineChoice{};
    host::clear_drives();
    DoorTest::TearDown();
  }
  // The choice of the caller's line as read; the door's own settings are door::host_settings().
  const line::LineChoice& read(int node, const std::string& tail) {
    door::read_host_settings(node, tail);
    return line::line_choice();
  }
};

TEST_F(Settings, NoFileAndNoOptionsGiveTheDefaults) {
  const line::LineChoice& s = read(1, "N1");
  EXPECT_EQ(s.kind, LineKind::Auto);
  EXPECT_FALSE(s.telnet);
  EXPECT_EQ(s.charset, Charset::Cp437);
  EXPECT_TRUE(s.tty_devices.empty());
  EXPECT_EQ(s.tcp_host, "127.0.0.1");
  EXPECT_EQ(s.tcp_port, 0);
  EXPECT_TRUE(door::host_settings().drives.empty());
  EXPECT_EQ(door::host_settings().time_source, door::TimeSource::TimeLeft);
}

TEST_F(Settings, TimeSourceFromTheFileOrTheCommandLine) {
  write_file("vocast.ini", "[all]\ntime_source = DROP\n[node 2]\ntime_source = timeleft\n");
  read(1, "N1");
  EXPECT_EQ(door::host_settings().time_source, door::TimeSource::Drop);
  read(2, "N2");
  EXPECT_EQ(door::host_settings().time_source, door::TimeSource::TimeLeft);
  read(2, "N2 --time_source=drop");
  EXPECT_EQ(door::host_settings().time_source, door::TimeSource::Drop);
}

TEST_F(Settings, NodeSectionsWinOverAll) {
  write_file("vocast.ini",
             "# the board's nodes\r\n"
             "charset = utf8\n"
             "[node 3]\n"
             "  Line = STDIO  \n"
             "telnet = on\n"
             "[all]\n"
             "line = socket\n"
             "tty1 = /dev/ttyUSB0\n"
             "drive_c = /srv/game\n"
             "[Node 4]\n"
             "charset = cp437\n"
             "event = /srv/game/maint.sh\n");
  const line::LineChoice& three = read(3, "N3");
  EXPECT_EQ(three.kind, LineKind::Stdio) << "the node's section wins, wherever it stands";
  EXPECT_TRUE(three.telnet);
  EXPECT_EQ(three.charset, Charset::Utf8);
  EXPECT_EQ(three.tty_devices.at(1), "/dev/ttyUSB0");
  EXPECT_EQ(door::host_settings().drives.at('C'), "/srv/game");
  EXPECT_EQ(door::host_settings().event_program, "");

  const line::LineChoice& four = read(4, "n4");
  EXPECT_EQ(four.kind, LineKind::Socket);
  EXPECT_FALSE(four.telnet);
  EXPECT_EQ(four.charset, Charset::Cp437);
  EXPECT_EQ(door::host_settings().event_program, "/srv/game/maint.sh");
}

TEST_F(Settings, OptionsAfterTheNodeArgumentWinOverTheFile) {
  write_file("vocast.ini", "line = tty\ntcp_host = ::1\n");
  const std::string tail = "N2 --tcp=5000 C:\\BBS\\DOOR32.SYS --charset=UTF8 --telnet=on";
  EXPECT_EQ(door::parse_node_argument(tail), 2);
  const line::LineChoice& s = read(2, tail);
  EXPECT_EQ(s.kind, LineKind::Tcp);
  EXPECT_EQ(s.tcp_port, 5000);
  EXPECT_EQ(s.tcp_host, "::1");
  EXPECT_EQ(s.charset, Charset::Utf8);
  EXPECT_TRUE(s.telnet);

  EXPECT_EQ(read(2, "N2 --tcp=5000 --line=stdio").kind, LineKind::Stdio);
}

TEST_F(Settings, AnotherSettingsFileByOption) {
  write_file("vocast.ini", "line = tty\n");
  write_file("other.ini", "[node 7]\nline = tcp\ntcp_port = 2323\n");
  const line::LineChoice& s = read(7, "N7 --ini=other.ini");
  EXPECT_EQ(s.kind, LineKind::Tcp);
  EXPECT_EQ(s.tcp_port, 2323);
}

TEST_F(Settings, AMistakeLeavesEveryGoodSettingInForce) {
  // Above all the choice of the line: with stdio chosen the sysop's view must stay off it while
  // the error is reported.
  write_file("vocast.ini", "line = stdio\ncharset = koi8\n[node]\ntelnet = on\n");
  EXPECT_THROW(door::read_host_settings(1, "N1 --tcp_host=::1 --colour=red"), host::RuntimeError);
  EXPECT_EQ(line::line_choice().kind, LineKind::Stdio);
  EXPECT_EQ(line::line_choice().tcp_host, "::1");
  EXPECT_FALSE(line::line_choice().telnet) << "a line under a broken section header applied";
}

TEST_F(Settings, DrivesReachTheDosPaths) {
  std::filesystem::create_directories("game/DATA");
  write_file("vocast.ini", "drive_G = " + (temp_dir_ / "game").string() + "\n");
  read(1, "N1");
  EXPECT_EQ(host::host_path("g:\\data\\"), (temp_dir_ / "game/DATA/").string());
  // Read again without the setting, the drive is gone.
  write_file("vocast.ini", "");
  read(1, "N1");
  EXPECT_THROW(host::host_path("G:\\DATA\\PLAYERS.DAT"), host::RuntimeError);
}

struct Malformed {
  const char* name;
  const char* file;  // vocast.ini, or nothing
  const char* tail;
  const char* message;  // a part of the message
};

class MalformedSettings : public Settings, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedSettings, RaiseAClearRuntimeError) {
  const Malformed& c = GetParam();
  if (c.file) write_file("vocast.ini", c.file);
  try {
    door::read_host_settings(1, c.tail);
    ADD_FAILURE() << "no error";
  } catch (const host::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MalformedSettings,
    ::testing::Values(
        Malformed{"UnknownLine", "# x\nline = modem\n", "N1",
                  "vocast.ini line 2: \"line\" must be"},
        Malformed{"TelnetNotOnOff", "telnet = maybe\n", "N1", "\"telnet\" must be on or off"},
        Malformed{"Charset", "charset = latin1\n", "N1", "\"charset\" must be cp437 or utf8"},
        Malformed{"TimeSource", "time_source = board\n", "N1",
                  "\"time_source\" must be timeleft or drop, not \"board\""},
        Malformed{"PortTooBig", "tcp_port = 70000\n", "N1", "port number from 1 to 65535"},
        Malformed{"UnknownKey", "colour = blue\n", "N1", "unknown setting \"colour\""},
        Malformed{"NoEquals", "line stdio\n", "N1", "line 1: a setting is written key = value"},
        Malformed{"BadSection", "[node x]\n", "N1", "sections are [all] and [node N]"},
        Malformed{"MistakeInAnotherNodesSection", "[node 9]\ntelnet = of\n", "N1",
                  "line 2: \"telnet\""},
        Malformed{"TtyWithoutPort", "ttyX = /dev/ttyS0\n", "N1", "must name a port"},
        Malformed{"BadOption", nullptr, "N1 --line=fossil", "option --line=fossil"},
        Malformed{"OptionWithoutValue", nullptr, "N1 --telnet", "written --key=value"},
        Malformed{"MissingNamedFile", nullptr, "N1 --ini=nothere.ini", "nothere.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
