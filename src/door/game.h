// What the door knows of the game it runs: its entry, its screens and its welcome screen. The
// game hands this to run_door; the door never reaches into the game for anything else.
#pragma once

#include <span>

namespace door {

struct Game {
  // The screen shown once the caller's character is loaded, under DataDir + CastleDir.
  const char* welcome_screen = nullptr;
  // Every screen file the game shows (the welcome screen included), for the sysop's check.
  std::span<const char* const> screen_files;
  // The game itself: runs until the visit ends through end_visit or hang_up, and never returns.
  void (*enter)() = nullptr;
};

// The game of this run, as run_door was handed it.
const Game& game();
void set_game(const Game& game);

}  // namespace door
