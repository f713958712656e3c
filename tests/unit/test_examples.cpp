// The link files and drop files in examples/ are read the way a board's node would read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "door/visit.h"
#include "door_test.h"
#include "host/dos_path.h"

namespace fs = std::filesystem;

namespace {

class ExamplesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    host::clear_drives();
    start_dir_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(start_dir_);
    host::clear_drives();
    DoorTest::TearDown();
  }
  fs::path start_dir_;
};

TEST_F(ExamplesTest, EachDropFileIsReadThroughItsLinkFile) {
  struct Case {
    const char* folder;
    const char* drop_file;
    const char* name;
    int port;
    int minutes;
    long speed;
    std::size_t drop_lines;
  };
  const Case cases[] = {
      {"door32", "DOOR32.SYS", "Bran Cooper", 5, 53, 38400, 11},
      {"doorsys", "DOOR.SYS", "BRAN COOPER", 1, 45, 19200, 52},
      {"dorinfo", "DORINFO1.DEF", "YSOLDE FENWICK", 2, 38, 9600, 13},
      {"chaintxt", "CHAIN.TXT", "Tobias Miller", 3, 15, 38400, 32},
  };
  for (const Case& c : cases) {
    const fs::path folder = fs::path(VOCAST_SOURCE_DIR) / "examples" / c.folder;
    fs::current_path(folder);
    host::set_drive('D', folder.string());  // the DORINFO example names its file on D:
    door::visit() = door::Visit{};
    line::line_settings() = line::LineSettings{};
    door::time_left() = door::TimeLeft{};
    door::read_link_and_drop_files();
    const door::Visit& v = door::visit();
    EXPECT_EQ(v.RealName, c.name) << c.folder;
    EXPECT_EQ(line::line_settings().com_port, c.port) << c.folder;
    EXPECT_EQ(door::time_left().minutes, c.minutes) << c.folder;
    EXPECT_EQ(door::time_left().seconds, 30) << c.folder;
    EXPECT_EQ(line::line_settings().baud, c.speed) << c.folder;
    EXPECT_EQ(line::line_settings().use_fossil, 1) << c.folder;

    // The samples keep the boards' own form: CR LF after every line and the right length.
    for (const char* file : {"LINKTO.BBS", c.drop_file}) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      std::size_t line_ends = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
          EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << c.folder << "/" << file;
          ++line_ends;
        }
      }
      EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n') << c.folder << "/" << file;
      if (file == c.drop_file) {
        EXPECT_EQ(line_ends, c.drop_lines) << c.folder;
      }
    }
  }
}

// The lines of a text that are neither empty nor comments ("#"), without CR, indentation and
// trailing blanks.
std::vector<std::string> meaningful_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(" \r") + 1);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    lines.push_back(line.substr(start));  // a block inside a list item is indented further
  }
  return lines;
}

// Where a guide shows a shipped file ("... (`examples/mystic/castle.sh`):" and an indented
// block), the block is that file as shipped, but for its comments (and a link file's notes).
TEST(ExampleFiles, EveryFileTheGuidesShowIsShownAsShipped) {
  std::size_t shown = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(VOCAST_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::size_t at = line.rfind("(`examples/");
      if (at == std::string::npos || !line.ends_with("`):") || !lines[i + 1].empty() ||
          !lines[i + 2].starts_with("    "))
        continue;
      const std::string name = line.substr(at + 2, line.size() - at - 5);
      std::string block;
      for (std::size_t j = i + 2;
           j < lines.size() && (lines[j].starts_with("    ") || lines[j].empty()); ++j)
        block += (lines[j].empty() ? "" : lines[j].substr(4)) + "\n";
      std::ifstream file(fs::path(VOCAST_SOURCE_DIR) / name, std::ios::binary);
      ASSERT_TRUE(file) << entry.path().filename() << " shows " << name << ", which is not shipped";
      const std::string bytes((std::istreambuf_iterator<char>(file)), {});
      // A link file's notes after its twelve lines may be left out.
      const std::vector<std::string> expected = meaningful_lines(block);
      std::vector<std::string> shipped = meaningful_lines(bytes);
      if (name.find("LINKTO") != std::string::npos && shipped.size() > expected.size())
        shipped.resize(expected.size());
      EXPECT_EQ(expected, shipped) << entry.path().filename() << " shows " << name;
      ++shown;
    }
  }
  EXPECT_GE(shown, 3u);
}

}  // namespace
