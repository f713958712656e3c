#include "castle/library_tower.h"

namespace castle {

Location library_room() {
  return Location::CastleMenu;
}
Location tower() {
  return Location::CastleMenu;
}
Location tower_room() {
  return Location::CastleMenu;
}

}  // namespace castle
