#pragma once

#include "castle/castle_menu.h"

namespace castle {

Location library_room();
Location tower();
Location tower_room();

}  // namespace castle
