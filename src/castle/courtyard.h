// The courtyard: the weapon dealer and the armour dealer with their lists, and the Cloaked Man who
// sells the Key.
#pragma once

#include <array>
#include <string_view>

#include "castle/castle_menu.h"

namespace castle {

struct ShopItem {
  const char* name;  // stored as it stands, colour codes included
  long long price;
  int power;  // added to the power field
};

extern const std::array<ShopItem, 5> Weapons;
extern const std::array<ShopItem, 5> Armours;

inline constexpr long long KeyPrice = 100;

// What a dealer pays for the item carried: (power - no_item_power) x 25, as a whole number.
long long sale_price(std::string_view power_text, int no_item_power);

Location courtyard();
Location weapon_dealer();
Location weapon_list();
Location armour_dealer();
Location armour_list();

}  // namespace castle
