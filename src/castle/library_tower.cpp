#include "castle/library_tower.h"

#include <string>

#include "castle/deal.h"
#include "castle/stats_screen.h"
#include "door/ends.h"
#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "term/key_input.h"
#include "term/screen_file.h"
#include "term/text_output.h"

namespace castle {

namespace {

void line(const std::string& text) {
  term::put_text(text + term::CRLF);
}
void new_line() {
  term::put_text(term::CRLF);
}

void open_box() {
  if (castle_visit().has_key == 0) {
    line("`4It's locked! Maybe you should find the key");
    term::press_any_key();
    return;
  }
  term::put_text("`7There is a button in the box. Do you wish to push it? (`9Y`7/`9n`7)");
  if (term::ask_yes_no() == "N") {
    new_line();
    line("`7 You decide to leave the button alone");
    term::press_any_key();
    return;
  }
  new_line();
  line("`7 You push the button....");
  term::press_any_key();
  new_line();
  line("`7You hear a strange noise from the Tower..");
  term::press_any_key();
  castle_visit().door_open = 1;
}

}  // namespace

Location library_room() {
  term::draw_status_bar();
  term::show_screen_file(door::visit().CastleDir + "lroom.cns");
  const std::string choice = term::ask_choice();
  if (choice == "G") return Location::CastleMenu;
  if (choice == "O") {
    open_box();
  } else if (choice == "R") {
    line("`7You read 'Thy wisdom is in da book'");
    term::press_any_key();
  } else if (choice == "S") {
    line("`7You found a nice looking book....");
    line("`7    You read '`8Thy word of Wisdom is 'Thou hast a spot in thy nose'`7'");
    term::press_any_key();
  } else if (choice == "V") {
    show_stats();
  }
  return Location::LibraryRoom;
}

Location tower() {
  term::draw_status_bar();
  term::show_screen_file(door::visit().CastleDir + "tower.cns");
  const bool door_there = castle_visit().door_open == 1;
  if (door_there) {
    term::goto_xy(11, 9);
    term::put_text("`7[`9O`7]`8pen the magical door");
    term::goto_xy(27, 6);
    term::put_text("`!There is a magical door, flying around.");
    term::goto_xy(1, 11);
  }
  const std::string choice = term::ask_choice();
  if (choice == "G") return Location::CastleMenu;
  if (choice == "O" && door_there) return Location::TowerRoom;
  if (choice == "V") show_stats();
  return Location::Tower;
}

Location tower_room() {
  gamedata::PlayerRecord& me = gamedata::players().Caller;
  term::draw_status_bar();
  line("`7You open the magical door and jump in.....");
  term::press_any_key();

  new_line();
  line("      `7You found yourself in a large room, which is full of Magic Books");
  line("      `7and some other interesting stuff. As You look around you");
  line("      `7see a Black Robed Figure, walking towards you with an evil");
  line("      `7look in his face.....");
  new_line();
  term::press_any_key();

  new_line();
  line("`7'`#Who are you?!!`7' you ask in panic....");
  line("         `7'`8HaHa! You don't know who I am?\?!!HeHe'");
  line("      `7'`8well...I'm called Vorne Axehandler and this is my home`7'");
  line("  `7'`8So.." + me.name + "`8 Why DID you come here?..to buy something?");
  line("      DO I LOOK LIKE A MERCHANT?? Hmm..well actually i have this");
  line("      wand, which i should have sold a long time ago...interested?");
  line("     It's called the Wand of Zapping and it's a very powerful weapon");
  line("     I can give it to you for `$$100000`8....'`7(`9Y`7/`9n`7)");

  if (term::ask_yes_no() == "N") {
    new_line();
    line("`7'`8Well..Then why are you annoying me?? GET OUT OF HERE!`7'");
    line("`7'`8Don't you understand that i don't have time for you`7'. He raises ");
    line("`7his hands and mumbles '`8Gathn'ogtharewsh MATAH`7'. Suddently..you");
    line("`7don't feel anything...you fall...and fall...and fall....");
    term::press_any_key();
    new_line();
    line("`7<`4SPLATS!`7> `8You awake in the Main Hall of Vorne's Castle.");
    term::press_any_key();
    return Location::CastleMenu;
  }

  // Paid from the purse as stored: another node of the same character, or the main game, may have
  // spent the money meanwhile.
  const Deal deal = make_deal(
      [](gamedata::PlayerRecord& record) {
        const double money = gamedata::text_value(record.money_on_hand);
        if (money < static_cast<double>(WandPrice)) return false;
        // The wand replaces whatever weapon was carried, without payment.
        record.weapon = "Wand of Zapping";
        record.money_on_hand =
            std::to_string(gamedata::nearest_whole(money - static_cast<double>(WandPrice)));
        record.weapon_power = "83";
        return true;
      },
      "the purchase of the Wand");
  if (deal == Deal::Made) {
    line("`7'`8Here you go!`7'");
    line("`7You feel strange force...and suddently you find yourself");
    line("`7in the Town of Vornhelm");
    term::press_any_key();
    door::note_game_end("the caller bought the Wand of Zapping");
    door::end_visit();
  }
  if (deal == Deal::NotRecorded) return Location::Tower;

  line("`4Come back when you have the money!");
  line("`8You find yourself in the Tower");
  term::press_any_key();
  return Location::Tower;
}

}  // namespace castle
