// PLAYERS.DAT: the main game's player file of 240-byte text records, and the two record slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gamedata {

inline constexpr std::size_t RecordLength = 240;

struct PlayerRecord {
  std::string name;
  std::string money_on_hand;
  std::string money_in_bank;
  std::string sex;
  std::string opaque_a;
  std::string flags;  // 20 characters, the bar at the end
  std::string hit_points;
  std::string experience;
  std::string level;
  std::string date_stamp;
  std::string forest_fights;
  std::string player_fights;
  std::string kills;
  std::string opaque_b;
  std::string opaque_c;
  std::string alignment;
  std::string charisma;
  std::string max_hit_points;
  std::string strength;
  std::string endurance;
  std::string weapon;  // 19 characters, trailing blanks kept
  std::string armour;  // 19 characters, trailing blanks kept
  std::string weapon_power;
  std::string armour_power;
  std::string opaque_tail;  // 36 characters
  bool operator==(const PlayerRecord&) const = default;
};

struct Players {
  PlayerRecord Caller;
  long long CallerLevel = 0;  // the caller record's level as a whole number
  int CallerNumber = 0;       // the caller's player_number
  PlayerRecord OtherPlayer;
  int OtherNumber = 0;      // OtherPlayer's player_number
  int RecipientNumber = 0;  // set by search_player_name
  // The caller's money as it stood at the last load or save (what another node may have changed
  // since is kept when saving).
  std::string SavedMoneyOnHand;
  std::string SavedMoneyInBank;
};

Players& players();

// The numeric value of a decimal text: blanks, tabs and line feeds ignored anywhere, an optional
// sign, digits with at most one decimal point; 0 when the text does not begin with a number.
double text_value(std::string_view text);
// The nearest whole number, a half going to the even neighbour.
long long nearest_whole(double value);
// Whether `value` written as decimal text fits a field of `width` characters.
bool fits_field(long long value, int width);
// Names compared without regard to the case of the letters a to z.
bool same_name(std::string_view a, std::string_view b);

// The fields of a 240-byte record (no clamps applied).
PlayerRecord parse_record(std::string_view record);
// The 240-byte record for writing.
std::string build_record(const PlayerRecord& record, std::string_view level_text);

bool find_player(std::string_view search_name);
void store_player(std::string_view search_name, const PlayerRecord& record,
                  std::string_view level_text);
void load_caller(std::string_view character_name);
void save_caller();

}  // namespace gamedata
