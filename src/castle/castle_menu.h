// The castle: a set of locations through which control passes; a location that draws again names
// itself, so no stack of screens builds up.
#pragma once

namespace castle {

// The two castle-visit variables: they live for one visit and are written to no file.
struct CastleVisit {
  int has_key = 0;
  int door_open = 0;
};

CastleVisit& castle_visit();

// Every screen file of the castle, under DataDir + CastleDir: the welcome screen shown at the
// start, then those of the menu and its locations.
inline constexpr const char* kScreenFiles[] = {
    "alku.cns",   "castle.cns", "rbank.cns",   "cyard.cns", "cweapon.cns",
    "cAseet.cns", "darmor.cns", "dsuojat.cns", "lroom.cns", "tower.cns",
};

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
// Starts the visit without the Key and without the door.
[[noreturn]] void castle_menu();

// The castle menu itself: draws it, reads the choice, acts, and names the next location.
Location castle_menu_step();

// Runs one location (draw, choice, act) and returns the location that comes next.
Location run_location(Location where);

}  // namespace castle
