// The run-time error handlers: which one is in force, what each shows, and how each ends.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/progress.h"
#include "door_test.h"
#include "host/runtime_error.h"

namespace {

using door::ErrorHandler;

class ErrorsTest : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    door::visit().NodeNumber = 1;
  }

  // Hands a run-time error to the handler in force; true when the program ended.
  bool fail() {
    try {
      door::handle_runtime_error(host::RuntimeError("disk on fire"));
    } catch (const door::ProgramEnd& end) {
      EXPECT_EQ(end.status, 0);
      return true;
    }
    return false;
  }

  // The console row holding `text`, or 0.
  int console_row_with(const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (sysop::console().row_text(row).find(text) != std::string::npos) return row;
    return 0;
  }
};

TEST_F(ErrorsTest, ErrorTrapReportsTheMarkerWaitsWithoutTheTickAndEndsTheVisit) {
  connect_caller();
  door::visit().ProgressMarker = "N8";
  door::time_left() = {10, 0};
  door::hold_tick();
  door::release_tick();
  door::install_handler(ErrorHandler::ErrorTrap);
  const host::Millis before = clock_.monotonic();

  EXPECT_TRUE(fail());

  EXPECT_EQ(caller_received(), "ERROR code:N8\r\n");
  EXPECT_NE(console_row_with("ERROR code:N8"), 0);
  EXPECT_GE((clock_.monotonic() - before).count(), 3000);
  EXPECT_EQ(door::handler_in_force(), ErrorHandler::RecursiveErrorTrap);
  // Three seconds passed but no tick ran during the report; end_visit may run the one that is
  // due by then.
  const std::string time_left = file_bytes("TimeLeft.1");
  EXPECT_TRUE(time_left == " 10 \r\n 0 \r\n" || time_left == " 9 \r\n 59 \r\n") << time_left;
}

TEST_F(ErrorsTest, AnErrorInsideTheErrorTrapEndsAtOnceWithTheLocalMessage) {
  connect_caller();
  door::visit().ProgressMarker = "W2";
  door::time_left() = {5, 0};
  // The TimeLeft file cannot be written: a folder stands in its place.
  std::filesystem::create_directory("TimeLeft.1");
  door::install_handler(ErrorHandler::ErrorTrap);

  EXPECT_TRUE(fail());

  EXPECT_EQ(caller_received(), "ERROR code:W2\r\n") << "the recursive message is local only";
  const int row = console_row_with("Recursive errors");
  ASSERT_NE(row, 0);
  EXPECT_EQ(sysop::console().row_text(row).substr(0, 47),
            "  Recursive errors encounterd, program aborted!");
  EXPECT_EQ(sysop::console().cell(row, 3).fg, 15);
  EXPECT_EQ(sysop::console().cell(row, 3).bg, 0);
  EXPECT_EQ(sysop::console().row_text(row - 1).find_first_not_of(' '), std::string::npos)
      << "an empty line comes first";
  EXPECT_EQ(sysop::console().fg(), 7);
  EXPECT_EQ(sysop::console().bg(), 0);
}

TEST_F(ErrorsTest, RecursiveTrapSavesNothing) {
  connect_caller();
  door::time_left() = {5, 0};
  door::visit().PlayerLoaded = true;
  door::install_handler(ErrorHandler::RecursiveErrorTrap);
  const host::Millis before = clock_.monotonic();

  EXPECT_TRUE(fail());

  EXPECT_GE((clock_.monotonic() - before).count(), 2500);
  EXPECT_FALSE(std::filesystem::exists("TimeLeft.1"));
  EXPECT_FALSE(std::filesystem::exists("PLAYERS.DAT"));
  EXPECT_EQ(caller_received(), "");
}

TEST_F(ErrorsTest, NamelistTrapCreatesTheListAndStartUpGoesOn) {
  std::filesystem::create_directory("DATA");
  door::visit().DataDir = "DATA/";
  door::visit().ProgressMarker = "W2";
  door::install_handler(ErrorHandler::NamelistTrap);

  EXPECT_FALSE(fail());

  EXPECT_EQ(file_bytes("DATA/NAMELIST.DAT"), "OAT ~NEA\r\n");
  EXPECT_EQ(door::visit().ProgressMarker, "W1");
  EXPECT_EQ(door::handler_in_force(), ErrorHandler::ErrorTrap);
}

TEST_F(ErrorsTest, NamelistTrapThatCannotCreateTheListReportsW1) {
  connect_caller();
  door::visit().DataDir = "NO_SUCH_FOLDER/";
  door::time_left() = {5, 30};
  door::install_handler(ErrorHandler::NamelistTrap);

  EXPECT_TRUE(fail());

  EXPECT_EQ(caller_received(), "ERROR code:W1\r\n");
  EXPECT_EQ(file_bytes("TimeLeft.1"), " 5 \r\n 30 \r\n");
}

TEST_F(ErrorsTest, InstallingAHandlerReplacesTheOneInForce) {
  for (ErrorHandler handler : {ErrorHandler::ErrorTrap, ErrorHandler::NamelistTrap,
                               ErrorHandler::RecursiveErrorTrap, ErrorHandler::None}) {
    door::install_handler(handler);
    EXPECT_EQ(door::handler_in_force(), handler);
  }
}

TEST_F(ErrorsTest, WithNoHandlerTheMessageIsShownLocallyAndTheProgramEnds) {
  connect_caller();
  EXPECT_TRUE(fail());
  EXPECT_NE(console_row_with("disk on fire"), 0);
  EXPECT_EQ(caller_received(), "");
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

// The sysop's guide lists the error codes as the door has them: every step's marker, in the
// order of the visit's steps.
TEST(ProgressSteps, TheGuidesTableOfErrorCodesIsTheDoors) {
  std::ifstream guide(std::string(VOCAST_SOURCE_DIR) + "/docs/sysop.md");
  std::vector<std::string> listed;
  bool in_table = false;
  for (std::string line; std::getline(guide, line);) {
    if (line == "### The error codes") in_table = true;
    if (!in_table) continue;
    if (line.starts_with("| Marker") || line.starts_with("|---")) continue;
    if (!listed.empty() && !line.starts_with("| ")) break;
    if (!line.starts_with("| ")) continue;
    listed.push_back(line.substr(2, line.find_first_of(" |", 2) - 2));
  }
  std::vector<std::string> steps;
  for (const door::ProgressStep& step : door::kProgressSteps) steps.emplace_back(step.marker);
  EXPECT_EQ(listed, steps);
}

}  // namespace
