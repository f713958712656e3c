#include "gamedata/name_list.h"

namespace gamedata {

std::string find_game_name() {
  return {};
}
std::string search_player_name(const std::string&) {
  return {};
}
void pause_seconds(int) {}

}  // namespace gamedata
