// NAMELIST.DAT: lines of a user's own name, "~" and the character name.
#pragma once

#include <string>

namespace gamedata {

std::string find_game_name();
std::string search_player_name(const std::string& typed);
// Waits about n whole seconds (the tick keeps running).
void pause_seconds(int n);

}  // namespace gamedata
