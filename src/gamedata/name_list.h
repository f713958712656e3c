// NAMELIST.DAT: lines of a user's own name, "~" and the character name.
#pragma once

#include <string>

namespace gamedata {

// The character name of the caller (RealName) from the name list, or the empty text.
std::string find_game_name();
// Offers every player of the name list whose name contains `typed` and who has a record, asking
// "Do you mean" for each; returns the accepted name in upper case (and sets RecipientNumber), or
// the empty text. An item without "~" stops the program (a blank line is passed over).
std::string search_player_name(const std::string& typed);
// Waits until the time of day, in seconds since midnight, differs by n or more from the time of
// day at the start rounded to the whole second (so across midnight it ends at the wrap). The
// one-second tick keeps running unless `run_tick` is false (the error report's wait).
void pause_seconds(int n, bool run_tick = true);

}  // namespace gamedata
