// The library room with its book and the locked box, the tower, and the tower room behind the
// magical door where the Wand of Zapping is for sale.
#pragma once

#include "castle/castle_menu.h"

namespace castle {

inline constexpr long long WandPrice = 100000;

Location library_room();
Location tower();
Location tower_room();

}  // namespace castle
