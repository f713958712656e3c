#include "door/startup.h"

#include <cctype>
#include <cmath>

#include "door/errors.h"
#include "door/visit.h"
#include "gamedata/player_record.h"

namespace door {

Visit& visit() {
  static Visit state;
  return state;
}

std::optional<int> parse_node_argument(const std::string& tail) {
  std::size_t start = tail.find_first_not_of(' ');
  std::string text = start == std::string::npos ? std::string() : tail.substr(start);
  text = text.substr(0, text.find('\r'));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text += "  ";
  const std::size_t n = text.find('N');
  if (n == std::string::npos) return std::nullopt;
  const std::string digits = text.substr(n + 1, 2);
  return static_cast<int>(gamedata::nearest_whole(gamedata::text_value(digits)));
}

int run_door(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}

}  // namespace door
