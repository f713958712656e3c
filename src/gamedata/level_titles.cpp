#include "gamedata/level_titles.h"

namespace gamedata {

const std::array<const char*, 12> LevelTitles = {"Unknown",  "Newbie",   "Peasant",    "Rabble",
                                                 "Stranger", "Wanderer", "Adventurer", "Champion",
                                                 "Master",   "Hero",     "Legend",     "Archetype"};

std::string level_title(long long level) {
  if (level < 1) return LevelTitles.front();
  if (level > 12) return LevelTitles.back();
  return LevelTitles[static_cast<std::size_t>(level - 1)];
}

}  // namespace gamedata
