#include <fstream>
#include <vector>

#include "door_test.h"
#include "host/runtime_error.h"
#include "term/screen_file.h"

namespace {

// What a page break sends: the line end, the pause line and the cleared screen.
const std::string kPageBreak = "\r\n" + std::string(20, ' ') +
                               "\x1b[0;31;40m<\x1b[1;34;40mPress any key to continue"
                               "\x1b[0;31;40m>\x1b[0;37;40m" +
                               std::string(33, '\b') + "\r\n" + "\x1b[0;37;40m\x1b[2J";

class ScreenFileTest : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    std::filesystem::create_directories("data/castle");
    door::visit().DataDir = "data/";
    connect_caller();
  }
  void write_screen(const std::string& bytes, const std::string& name = "room.cns") {
    std::ofstream("data/castle/" + name, std::ios::binary) << bytes;
  }
};

TEST_F(ScreenFileTest, LinesAndPageBreaks) {
  struct Case {
    std::string file;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Hello `4red\r\n\r\nlast", "Hello \x1b[0;31;40mred\r\n\r\nlast\r\n"},
      // A line ending in a lone backtick shows without it, and its line end stays whole; a
      // backtick that ends a colour code is not lone. ANSI sequences go as they are.
      {"x`\r\n\x1b[5;1Hy\r\n", "x\r\n\x1b[5;1Hy\r\n"},
      {"a``\r\nb```\r\n", "a\x1b[0;37;40m\r\nb\x1b[0;37;40m\r\n"},
      // Bare line feeds end lines too.
      {"one\ntwo\n", "one\r\ntwo\r\n"},
      // A DOS end-of-file mark ends the file where it stands.
      {"a\r\n\x1a", "a\r\n"},
      {"a\r\nb\x1a hidden\r\nc\r\n", "a\r\nb\r\n"},
      // A page break shows nothing of its own line.
      {"*\r\nafter\r\n", kPageBreak + "after\r\n"},
      {"before\r\n* not shown\r\nafter\r\n*", "before\r\n" + kPageBreak + "after\r\n" + kPageBreak},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A screen of its own for each case: a visit reads each screen once.
    const std::string name = "room" + std::to_string(i) + ".cns";
    write_screen(cases[i].file, name);
    for (int k = 0; k < 3; ++k) keys_.push("\r");
    term::show_screen_file("castle/" + name);
    EXPECT_EQ(caller_received(), cases[i].sent);
    while (!keys_.empty()) keys_.read_key();
  }
}

TEST_F(ScreenFileTest, PageBreakWaitsForAKeyAndRedrawsTheStatusBar) {
  door::visit().VisitActive = true;
  door::visit().RealName = "Robert Smith";
  write_screen("first\r\n*\r\nsecond\r\n");
  keys_.push("\r");
  term::show_screen_file("castle/room.cns");
  EXPECT_TRUE(keys_.empty());
  EXPECT_EQ(sysop::console().row_text(1).substr(0, 7), "second ");
  EXPECT_NE(sysop::console().row_text(25).find("Robert Smith"), std::string::npos);
}

// A location drawn again (the bank after each deposit) shows its screen as the visit first read
// it, without reading the file again; a visit that starts after the file changed shows the change.
TEST_F(ScreenFileTest, IsReadOnceAVisit) {
  write_screen("first\r\n");
  term::show_screen_file("castle/room.cns");
  write_screen("edited\r\n");
  term::show_screen_file("castle/room.cns");
  EXPECT_EQ(caller_received(), "first\r\nfirst\r\n");
  std::filesystem::remove("data/castle/room.cns");
  term::show_screen_file("castle/room.cns");
  EXPECT_EQ(caller_received(), "first\r\n");

  term::forget_screens();  // the next visit
  write_screen("edited\r\n");
  term::show_screen_file("castle/room.cns");
  EXPECT_EQ(caller_received(), "edited\r\n");
}

TEST_F(ScreenFileTest, MissingFileIsARunTimeError) {
  EXPECT_THROW(term::show_screen_file("castle/nothere.cns"), host::RuntimeError);
  EXPECT_EQ(caller_received(), "");
}

}  // namespace
