#include "castle/courtyard.h"

namespace castle {

Location courtyard() {
  return Location::CastleMenu;
}
Location weapon_dealer() {
  return Location::Courtyard;
}
Location weapon_list() {
  return Location::WeaponDealer;
}
Location armour_dealer() {
  return Location::Courtyard;
}
Location armour_list() {
  return Location::ArmourDealer;
}

}  // namespace castle
