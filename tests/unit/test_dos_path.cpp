#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "door_test.h"
#include "host/dos_path.h"
#include "host/runtime_error.h"

namespace fs = std::filesystem;

namespace {

class DosPathTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    host::clear_drives();
    root_ = use_temp_dir();
    for (const char* file : {"GAME/CASEET.CNS", "GAME/Data/players.dat", "mixed/Sub/File.txt"})
      touch(file);
  }
  void TearDown() override {
    host::clear_drives();
    DoorTest::TearDown();
  }
  static void touch(const fs::path& file) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream(file).put('x');
  }
  fs::path root_;
};

TEST_F(DosPathTest, FindsNamesInAnyCaseAndKeepsNewNamesAsSpelled) {
  struct Case {
    const char* dos;
    const char* host;
  };
  const Case cases[] = {
      {"GAME/CASEET.CNS", "GAME/CASEET.CNS"},
      {"game\\cAseet.cns", "GAME/CASEET.CNS"},
      {"Game\\data\\PLAYERS.DAT", "GAME/Data/players.dat"},
      {"MIXED\\sub\\FILE.TXT", "mixed/Sub/File.txt"},
      {"gAmE\\NewFile.TXT", "GAME/NewFile.TXT"},               // new file in the folder found
      {"game\\NoSuch\\CASEET.CNS", "GAME/NoSuch/CASEET.CNS"},  // nothing below a missing folder
      {"nofolder\\x.txt", "nofolder/x.txt"},
      {"game\\", "GAME/"},
      {".\\game\\.\\caseet.CNS", "./GAME/./CASEET.CNS"},
      {"game\\data\\..\\CASEET.cns", "GAME/Data/../CASEET.CNS"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host::host_path(c.dos), c.host) << c.dos;
}

TEST_F(DosPathTest, AbsolutePathsKeepTheirFolderAndLookUpTheRest) {
  const std::string dir = root_.string();
  EXPECT_EQ(host::host_path(dir + "/game/caseet.cns"), dir + "/GAME/CASEET.CNS");
  EXPECT_EQ(host::host_path(dir + "\\MIXED\\SUB"), dir + "/mixed/Sub");
}

TEST_F(DosPathTest, ExactNameWinsAndOtherwiseTheChoiceIsStable) {
  touch("GAME/caseet.cns");
  EXPECT_EQ(host::host_path("GAME/caseet.cns"), "GAME/caseet.cns");
  EXPECT_EQ(host::host_path("GAME/CASEET.CNS"), "GAME/CASEET.CNS");
  EXPECT_EQ(host::host_path("GAME/Caseet.Cns"), "GAME/CASEET.CNS");  // first in byte order
}

TEST_F(DosPathTest, DriveLettersMapToFolders) {
  const std::string dir = root_.string();
  host::set_drive('c', dir + "/");  // a trailing slash in the setting is allowed
  host::set_drive('D', dir + "/mixed");
  struct Case {
    const char* dos;
    std::string host;
  };
  const Case cases[] = {
      {"C:\\GAME\\caseet.cns", dir + "/GAME/CASEET.CNS"},
      {"c:\\game\\", dir + "/GAME/"},
      {"C:GAME\\Data", dir + "/GAME/Data"},
      {"C:\\", dir + "/"},
      {"d:\\SUB\\file.TXT", dir + "/mixed/Sub/File.txt"},
      {"D:\\SUB\\NEW.DAT", dir + "/mixed/Sub/NEW.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::host_path(c.dos), c.host) << c.dos;

  host::set_drive('E', "/");
  EXPECT_EQ(host::host_path("E:\\"), "/");
  EXPECT_EQ(host::host_path("E:\\tmp"), "/tmp");
}

TEST_F(DosPathTest, AnUnmappedDriveNamesTheDriveAndTheSetting) {
  host::set_drive('C', root_.string());
  try {
    host::host_path("d:\\BBS\\DOOR.SYS");
    FAIL() << "no error for an unmapped drive";
  } catch (const host::RuntimeError& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("D:"), std::string::npos) << what;
    EXPECT_NE(what.find("drive_D"), std::string::npos) << what;
    EXPECT_NE(what.find("d:\\BBS\\DOOR.SYS"), std::string::npos) << what;
    EXPECT_EQ(error.file, "d:\\BBS\\DOOR.SYS");
    EXPECT_NE(error.fix.find("drive_D = "), std::string::npos) << error.fix;
    EXPECT_EQ(host::full_host_path("d:\\BBS\\DOOR.SYS"), "d:\\BBS\\DOOR.SYS");
  }
  host::clear_drives();
  EXPECT_THROW(host::host_path("C:\\GAME\\CASEET.CNS"), host::RuntimeError);
}

}  // namespace
