// NAMELIST.DAT: lines of a user's own name, "~" and the character name.
#pragma once

#include <string>

namespace gamedata {

// Opens NAMELIST.DAT and holds it open for find_game_name, which reads it through that descriptor
// (one open at start-up in place of two). A file that cannot be opened for reading as a plain file
// raises the run-time error "cannot read" and the path (os_error 0), whatever the cause.
void open_name_list();
// Lets go of a name list open_name_list held: the next reading opens the file again (the main
// game's maintenance may replace it meanwhile).
void forget_name_list();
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
