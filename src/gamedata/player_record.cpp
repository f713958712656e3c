#include "gamedata/player_record.h"

namespace gamedata {

Players& players() {
  static Players p;
  return p;
}

double text_value(std::string_view) {
  return 0;
}
long long nearest_whole(double) {
  return 0;
}
bool fits_field(long long, int) {
  return true;
}
bool same_name(std::string_view a, std::string_view b) {
  return a == b;
}
PlayerRecord parse_record(std::string_view) {
  return {};
}
std::string build_record(const PlayerRecord&, std::string_view) {
  return std::string(RecordLength, ' ');
}
bool find_player(std::string_view) {
  return false;
}
void store_player(std::string_view, const PlayerRecord&, std::string_view) {}
void load_caller(std::string_view) {}
void save_caller() {}

}  // namespace gamedata
