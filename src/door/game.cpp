#include "door/game.h"

namespace door {

namespace {
Game& game_of_run() {
  static Game game;
  return game;
}
}  // namespace

const Game& game() {
  return game_of_run();
}

void set_game(const Game& game) {
  game_of_run() = game;
}

}  // namespace door
