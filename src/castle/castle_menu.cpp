#include "castle/castle_menu.h"

#include <string>

#include "castle/courtyard.h"
#include "castle/library_tower.h"
#include "castle/royal_bank.h"
#include "castle/stats_screen.h"
#include "door/ends.h"
#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/mail_news.h"
#include "term/key_input.h"
#include "term/screen_file.h"

namespace castle {

CastleVisit& castle_visit() {
  static CastleVisit visit;
  return visit;
}

const LocationRow kLocations[10] = {
    {Location::CastleMenu, 0, "castle.cns", castle_menu_step},
    {Location::RoyalBank, 'R', "rbank.cns", royal_bank},
    {Location::Courtyard, 'C', "cyard.cns", courtyard},
    {Location::WeaponDealer, 0, "cweapon.cns", weapon_dealer},
    {Location::WeaponList, 0, "cAseet.cns", weapon_list},
    {Location::ArmourDealer, 0, "darmor.cns", armour_dealer},
    {Location::ArmourList, 0, "dsuojat.cns", armour_list},
    {Location::LibraryRoom, 'L', "lroom.cns", library_room},
    {Location::Tower, 'T', "tower.cns", tower},
    {Location::TowerRoom, 0, nullptr, tower_room},
};

// The welcome screen, then every location's own screen.
const char* const kScreenFiles[10] = {
    kWelcomeScreen,       kLocations[0].screen, kLocations[1].screen, kLocations[2].screen,
    kLocations[3].screen, kLocations[4].screen, kLocations[5].screen, kLocations[6].screen,
    kLocations[7].screen, kLocations[8].screen,
};

door::Game game() {
  return {kWelcomeScreen, kScreenFiles, [] { castle_menu(); }};
}

Location castle_menu_step() {
  term::draw_status_bar();
  term::show_screen_file(door::visit().CastleDir + "castle.cns");
  const std::string choice = term::ask_choice();
  // The menu's own choices, which lead to no location of their own.
  if (choice == "G") {
    door::note_game_end("the caller left the castle (G)");
    door::end_visit();
  }
  if (choice == "V") {
    show_stats();
    return Location::CastleMenu;
  }
  if (choice == "S") {
    gamedata::news_announcement();
    return Location::CastleMenu;
  }
  for (const LocationRow& row : kLocations)
    if (row.menu_key != 0 && choice.size() == 1 && choice[0] == row.menu_key) return row.where;
  return Location::CastleMenu;
}

Location run_location(Location where) {
  for (const LocationRow& row : kLocations)
    if (row.where == where) return row.run();
  return Location::CastleMenu;
}

void castle_menu() {
  castle_visit() = CastleVisit{};
  Location where = Location::CastleMenu;
  for (;;) where = run_location(where);
}

}  // namespace castle
