#include "castle/royal_bank.h"

namespace castle {

Location royal_bank() {
  return Location::CastleMenu;
}

}  // namespace castle
