#pragma once

#include "castle/castle_menu.h"

namespace castle {

Location courtyard();
Location weapon_dealer();
Location weapon_list();
Location armour_dealer();
Location armour_list();

}  // namespace castle
