#include "gamedata/level_titles.h"

namespace gamedata {

const std::array<const char*, 12> LevelTitles = {"Unknown",  "Newbie",   "Peasant",    "Rabble",
                                                 "Stranger", "Wanderer", "Adventurer", "Champion",
                                                 "Master",   "Hero",     "Legend",     "Archetype"};

// A stored level outside the table (an empty or non-numeric level field counts as 0) is shown
// with the nearest end of it: a character below level 1 is still "Unknown", and one beyond 12 has
// outgrown even "Archetype".
std::string level_title(long long level) {
  if (level < 1) return LevelTitles.front();
  if (level > 12) return LevelTitles.back();
  return LevelTitles[static_cast<std::size_t>(level - 1)];
}

}  // namespace gamedata
