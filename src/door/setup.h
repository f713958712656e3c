// SETUP.CFG / SETUP.<node>: 80-byte records shared with the main game.
#pragma once

namespace door {

// Sets NewsFile, MaxForestFights, MaxPlayerFights and DataDir.
void read_setup();

}  // namespace door
