// The title of each level from 1 to 12.
#pragma once

#include <array>
#include <string>

namespace gamedata {

extern const std::array<const char*, 12> LevelTitles;

// The title for a level; a level outside 1..12 has the title of the nearest end of the table.
std::string level_title(long long level);

}  // namespace gamedata
