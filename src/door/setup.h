// SETUP.CFG / SETUP.<node>: 80-byte records shared with the main game.
#pragma once

#include <string>

namespace door {

// SETUP.CFG for node 0, SETUP.<node> for the others.
std::string setup_file_name(int node);

// Sets NewsFile, MaxForestFights, MaxPlayerFights and DataDir.
void read_setup();

}  // namespace door
