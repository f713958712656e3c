#include "castle/courtyard.h"

#include <string>

#include "castle/stats_screen.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "term/key_input.h"
#include "term/screen_file.h"
#include "term/text_output.h"

namespace castle {

const std::array<ShopItem, 5> Weapons = {{
    {"`4Poison Dagger", 600, 5},
    {"Bastard Sword", 2000, 7},
    {"WyrmSeeker", 5000, 9},
    {"DeathBlade", 11000, 11},
    {"Lance`8<`9glow`8>", 20000, 13},
}};

const std::array<ShopItem, 5> Armours = {{
    {"Vorne Shirt", 650, 3},
    {"Body Plate", 3100, 7},
    {"Plate of Goddess", 5100, 8},
    {"StormMail", 11111, 10},
    {"StoneSkin", 22222, 12},
}};

long long sale_price(std::string_view power_text, int no_item_power) {
  return gamedata::nearest_whole((gamedata::text_value(power_text) - no_item_power) * 25);
}

namespace {

using gamedata::PlayerRecord;

// What sets the two shops apart.
struct Shop {
  const char* dealer_file;
  const char* list_file;
  std::string PlayerRecord::*item;
  std::string PlayerRecord::*power;
  const char* no_item_power_text;  // the power of "nothing carried"
  int no_item_power;
  const char* already_have;
  const char* buy_prompt;
  bool here_you_go;  // the weapon dealer says so and waits; the armour dealer does not
  const std::array<ShopItem, 5>& items;
  Location dealer;
  Location list;
};

const Shop kWeaponShop{"cweapon.cns",
                       "cAseet.cns",
                       &PlayerRecord::weapon,
                       &PlayerRecord::weapon_power,
                       "2",
                       2,
                       "But you already have a weapon",
                       "`8Buy weapon number (A = Abort)",
                       true,
                       Weapons,
                       Location::WeaponDealer,
                       Location::WeaponList};

const Shop kArmourShop{"darmor.cns",
                       "dsuojat.cns",
                       &PlayerRecord::armour,
                       &PlayerRecord::armour_power,
                       "1",
                       1,
                       "But you already have an armour",
                       "`8Buy armour number (A = Abort)",
                       false,
                       Armours,
                       Location::ArmourDealer,
                       Location::ArmourList};

PlayerRecord& me() {
  return gamedata::players().Caller;
}

void draw(const char* file) {
  term::draw_status_bar();
  term::show_screen_file(door::visit().CastleDir + file);
}

void say_and_wait(const std::string& text) {
  term::put_text(text + term::CRLF);
  term::press_any_key();
}

Location dealer(const Shop& shop) {
  const long long price = sale_price(me().*shop.power, shop.no_item_power);
  draw(shop.dealer_file);
  const std::string choice = term::ask_choice();
  if (choice == "G") return Location::Courtyard;
  if (choice == "V") {
    show_stats();
    return shop.dealer;
  }
  if (choice == "B") return shop.list;
  if (choice == "S") {
    term::put_text("`8I'll pay `$$" + std::to_string(price) + "`8 for it [Y/N]");
    if (term::ask_yes_no() == "Y") {
      const long long money =
          gamedata::nearest_whole(gamedata::text_value(me().money_on_hand) + price);
      if (!gamedata::fits_field(money, gamedata::MoneyWidth)) {
        // The purse field cannot hold the sum: the deal is off and the item stays.
        say_and_wait("`4That is more money than you can carry; nothing was sold.");
      } else {
        me().*shop.item = "None";
        me().*shop.power = shop.no_item_power_text;
        me().money_on_hand = std::to_string(money);
      }
    }
  }
  return shop.dealer;
}

Location item_list(const Shop& shop) {
  draw(shop.list_file);
  if (me().*shop.power != shop.no_item_power_text) {
    say_and_wait(shop.already_have);
    return shop.dealer;
  }
  term::put_text("`8You have :`$$" + me().money_on_hand + term::CRLF);
  term::put_text(std::string(shop.buy_prompt) + term::CRLF);
  const std::string choice = term::ask_choice();
  if (choice == "A") return shop.dealer;
  if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '5') {
    const ShopItem& item = shop.items[static_cast<std::size_t>(choice[0] - '1')];
    const double money = gamedata::text_value(me().money_on_hand);
    if (money >= static_cast<double>(item.price)) {
      const long long left = gamedata::nearest_whole(money - static_cast<double>(item.price));
      const long long power =
          gamedata::nearest_whole(gamedata::text_value(me().*shop.power) + item.power);
      me().*shop.item = item.name;
      me().money_on_hand = std::to_string(left);
      me().*shop.power = std::to_string(power);
      if (shop.here_you_go) {
        term::put_text(std::string(term::CRLF) + "`8Here you go" + term::CRLF);
        term::press_any_key();
      }
      return shop.dealer;
    }
  }
  return shop.list;
}

void cloaked_man() {
  term::put_text(
      "`8Cloaked Man '`5Psst..I have the Key. It costs you only `$$100`8' (`9Y`7/`9n`7)" +
      std::string(term::CRLF));
  if (term::ask_yes_no() == "N") {
    say_and_wait("`8Cloaked Man '`5Well it's your own fault...`8'");
    return;
  }
  const double money = gamedata::text_value(me().money_on_hand);
  if (money >= static_cast<double>(KeyPrice)) {
    me().money_on_hand =
        std::to_string(gamedata::nearest_whole(money - static_cast<double>(KeyPrice)));
    castle_visit().has_key = 1;
    say_and_wait("`8Cloaked Man '`5Great! Here you are`8'");
  } else {
    say_and_wait("`8Cloaked Man '`4Come back when u got the money`8'");
  }
}

}  // namespace

Location courtyard() {
  draw("cyard.cns");
  const std::string choice = term::ask_choice();
  if (choice == "G") return Location::CastleMenu;
  if (choice == "T") {
    cloaked_man();
    return Location::Courtyard;
  }
  if (choice == "C") return Location::WeaponDealer;
  if (choice == "D") return Location::ArmourDealer;
  if (choice == "V") show_stats();
  return Location::Courtyard;
}

Location weapon_dealer() {
  return dealer(kWeaponShop);
}
Location weapon_list() {
  return item_list(kWeaponShop);
}
Location armour_dealer() {
  return dealer(kArmourShop);
}
Location armour_list() {
  return item_list(kArmourShop);
}

}  // namespace castle
