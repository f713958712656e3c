#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "door/setup.h"
#include "door/visit.h"
#include "door_test.h"
#include "host/runtime_error.h"

namespace fs = std::filesystem;

namespace {

// SETUP.CFG records: each value padded with blanks to 80 bytes, no line ends.
void write_setup(const fs::path& file, const std::vector<std::string>& values) {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& value : values) out << value << std::string(80 - value.size(), ' ');
}

class SetupTest : public DoorInFolderTest {};

TEST_F(SetupTest, ReadsTheFiveRecords) {
  write_setup("SETUP.CFG", {"C:\\GAME\\NEWS.ASC", "ignored", "20", "3", "  data/"});
  door::read_setup();
  EXPECT_EQ(door::visit().NewsFile, "C:\\GAME\\NEWS.ASC");
  EXPECT_EQ(door::visit().MaxForestFights, "20");
  EXPECT_EQ(door::visit().MaxPlayerFights, "3");
  EXPECT_EQ(door::visit().DataDir, "  data/");  // leading blanks stay
}

TEST_F(SetupTest, FightLimitsAreHeldWithinTheirRanges) {
  struct Case {
    const char* forest;
    const char* player;
    const char* forest_kept;
    const char* player_kept;
  };
  const Case cases[] = {
      {"5", "0", "10", "1"},
      {"75", "9", "50", "5"},
      {"30", "3", "30", "3"},
      {"", "none", "10", "1"},
      {"20 fights", "2x", "20 fights", "2x"},  // a value inside its range keeps its text
      {"10", "1", "10", "1"},
      {"50", "5", "50", "5"},
      {"9.6", "5.5", "10", "5"},
      {" 1 2", "-1", " 1 2", "1"},
  };
  for (const Case& c : cases) {
    write_setup("SETUP.CFG", {"NEWS", "", c.forest, c.player, ""});
    door::read_setup();
    EXPECT_EQ(door::visit().MaxForestFights, c.forest_kept) << c.forest;
    EXPECT_EQ(door::visit().MaxPlayerFights, c.player_kept) << c.player;
  }
}

TEST_F(SetupTest, NodesHaveTheirOwnFile) {
  write_setup("SETUP.CFG", {"node zero"});
  write_setup("SETUP.2", {"node two"});
  door::visit().NodeNumber = 2;
  door::read_setup();
  EXPECT_EQ(door::visit().NewsFile, "node two");
  door::visit().NodeNumber = 0;
  door::read_setup();
  EXPECT_EQ(door::visit().NewsFile, "node zero");
}

TEST_F(SetupTest, AMissingOrShortFileGivesEmptyValues) {
  door::visit().DataDir = "old";
  door::read_setup();
  EXPECT_TRUE(fs::exists("SETUP.CFG"));
  EXPECT_EQ(fs::file_size("SETUP.CFG"), 0u);
  EXPECT_EQ(door::visit().NewsFile, "");
  EXPECT_EQ(door::visit().MaxForestFights, "10");
  EXPECT_EQ(door::visit().MaxPlayerFights, "1");
  EXPECT_EQ(door::visit().DataDir, "");

  write_setup("SETUP.CFG", {"NEWS", "", "20", "3"});
  std::ofstream("SETUP.CFG", std::ios::app | std::ios::binary) << "data/";  // not a whole record
  door::read_setup();
  EXPECT_EQ(door::visit().MaxPlayerFights, "3");
  EXPECT_EQ(door::visit().DataDir, "");
  EXPECT_EQ(fs::file_size("SETUP.CFG"), 4u * 80 + 5);  // nothing written
}

TEST_F(SetupTest, AFileThatCannotBeOpenedIsARunTimeError) {
  fs::create_directory("SETUP.CFG");
  EXPECT_THROW(door::read_setup(), host::RuntimeError);
}

}  // namespace
