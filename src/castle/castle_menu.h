// The castle: a set of locations through which control passes; a location that draws again names
// itself, so no stack of screens builds up.
#pragma once

namespace castle {

struct CastleVisit {
  int has_key = 0;
  int door_open = 0;
};

CastleVisit& castle_visit();

enum class Location {
  CastleMenu,
  RoyalBank,
  Courtyard,
  WeaponDealer,
  WeaponList,
  ArmourDealer,
  ArmourList,
  LibraryRoom,
  Tower,
  TowerRoom,
};

// Runs the castle from the menu; never returns (the visit ends through end_visit or hang_up).
[[noreturn]] void castle_menu();

// One step of a location: draws it, reads the choice, acts, and names the next location.
Location castle_menu_step();

}  // namespace castle
