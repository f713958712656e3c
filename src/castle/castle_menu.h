// The castle: a set of locations through which control passes; a location that draws again names
// itself, so no stack of screens builds up.
#pragma once

#include "door/game.h"

namespace castle {

// The two castle-visit variables: they live for one visit and are written to no file.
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

// One location of the castle: the key that reaches it from the castle menu (0: reached from
// another location), the screen file it draws (nullptr: none of its own) and what runs it (draws,
// reads the choice, acts, and names the location that comes next).
struct LocationRow {
  Location where;
  char menu_key;
  const char* screen;
  Location (*run)();
};

// Every location, in the order of the enum. A new location is a row here and its own files.
extern const LocationRow kLocations[10];

// The castle's welcome screen, shown once at the start.
inline constexpr const char* kWelcomeScreen = "alku.cns";
// Every screen file of the castle, under DataDir + CastleDir: the welcome screen, then those of
// the locations in the table's order.
extern const char* const kScreenFiles[10];

// The castle as the door runs it.
door::Game game();

// Runs the castle from the menu; never returns (the visit ends through end_visit or hang_up).
// Starts the visit without the Key and without the door.
[[noreturn]] void castle_menu();

// The castle menu itself: draws it, reads the choice, acts, and names the next location.
Location castle_menu_step();

// Runs one location (draw, choice, act) and returns the location that comes next.
Location run_location(Location where);

}  // namespace castle
