#pragma once

#include "castle/castle_menu.h"

namespace castle {

Location royal_bank();

}  // namespace castle
