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

Location castle_menu_step() {
  term::draw_status_bar();
  term::show_screen_file(door::visit().CastleDir + "castle.cns");
  const std::string choice = term::ask_choice();
  if (choice == "G") {
    door::note_end(door::EndCause::LeftTheCastle);
    door::end_visit();
  }
  if (choice == "V") {
    show_stats();
    return Location::CastleMenu;
  }
  if (choice == "C") return Location::Courtyard;
  if (choice == "T") return Location::Tower;
  if (choice == "L") return Location::LibraryRoom;
  if (choice == "S") {
    gamedata::news_announcement();
    return Location::CastleMenu;
  }
  if (choice == "R") return Location::RoyalBank;
  return Location::CastleMenu;
}

Location run_location(Location where) {
  switch (where) {
    case Location::CastleMenu:
      return castle_menu_step();
    case Location::RoyalBank:
      return royal_bank();
    case Location::Courtyard:
      return courtyard();
    case Location::WeaponDealer:
      return weapon_dealer();
    case Location::WeaponList:
      return weapon_list();
    case Location::ArmourDealer:
      return armour_dealer();
    case Location::ArmourList:
      return armour_list();
    case Location::LibraryRoom:
      return library_room();
    case Location::Tower:
      return tower();
    case Location::TowerRoom:
      return tower_room();
  }
  return Location::CastleMenu;
}

void castle_menu() {
  castle_visit() = CastleVisit{};
  Location where = Location::CastleMenu;
  for (;;) where = run_location(where);
}

}  // namespace castle
