// The stats screen's Reputation line for every kind of stored level.
#include <fstream>
#include <string>

#include "castle/stats_screen.h"
#include "door_test.h"

namespace {

class StatsScreen : public DoorTest {};

TEST_F(StatsScreen, ReputationShowsTheTitleAndTheLevel) {
  struct Case {
    long long level;
    const char* row;
  };
  gamedata::players().Caller.name = "Gandalf";
  gamedata::players().Caller.flags = std::string(19, ' ') + "|";
  for (const Case c :
       {Case{1, "Unknown (1)"}, Case{3, "Peasant (3)"}, Case{12, "Archetype (12)"},
        Case{0, "Unknown (0)"}, Case{-4, "Unknown (-4)"}, Case{13, "Archetype (13)"}}) {
    gamedata::players().CallerLevel = c.level;
    keys_.push(" ");
    castle::show_stats();
    std::string row = sysop::console().row_text(10);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, std::string("   Reputation: ") + c.row) << c.level;
  }
}

}  // namespace
