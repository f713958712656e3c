#include "castle/courtyard.h"

#include <string>

#include "castle/deal.h"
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
  const char* purchase_what;  // the deals as the node log names them
  const char* sale_what;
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
                       Location::WeaponList,
                       "the purchase of a weapon",
                       "the sale of the weapon"};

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
                       Location::ArmourList,
                       "the purchase of an armour",
                       "the sale of the armour"};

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

// An item's name as its field holds it: cut to the field's width, without the blanks that fill
// it.
std::string_view as_stored(std::string_view name) {
  name = name.substr(0, gamedata::ItemWidth);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// The sale of the item offered (its name and power as the caller was shown them) for `price`,
// made on the record as stored: an item that is no longer there (sold on another node of the
// same character, or changed by the main game) is not sold again.
void sell(const Shop& shop, const std::string& offered_item, const std::string& offered_power,
          long long price) {
  bool too_much = false;
  const Deal deal = make_deal(
      [&](PlayerRecord& record) {
        if (as_stored(record.*shop.item) != as_stored(offered_item) ||
            record.*shop.power != offered_power) {
          return false;
        }
        const long long money =
            gamedata::nearest_whole(gamedata::text_value(record.money_on_hand) + price);
        if (!gamedata::fits_field(money, gamedata::MoneyWidth)) {
          too_much = true;
          return false;
        }
        record.*shop.item = "None";
        record.*shop.power = shop.no_item_power_text;
        record.money_on_hand = std::to_string(money);
        return true;
      },
      shop.sale_what);
  if (deal != Deal::Refused) return;
  // The purse field cannot hold the sum, or the item is gone: the deal is off.
  say_and_wait(too_much ? "`4That is more money than you can carry; nothing was sold."
                        : "`4What you carry has changed meanwhile; nothing was sold.");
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
    const std::string offered_item = me().*shop.item;
    const std::string offered_power = me().*shop.power;
    term::put_text("`8I'll pay `$$" + std::to_string(price) + "`8 for it [Y/N]");
    if (term::ask_yes_no() == "Y") sell(shop, offered_item, offered_power, price);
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
    // Tested and paid on the record as stored: another node of the same character may have
    // spent the money or bought an item meanwhile.
    bool carries_one = false;
    const Deal deal = make_deal(
        [&](PlayerRecord& record) {
          if (record.*shop.power != shop.no_item_power_text) {
            carries_one = true;
            return false;
          }
          const double money = gamedata::text_value(record.money_on_hand);
          if (money < static_cast<double>(item.price)) return false;
          const long long left = gamedata::nearest_whole(money - static_cast<double>(item.price));
          const long long power =
              gamedata::nearest_whole(gamedata::text_value(record.*shop.power) + item.power);
          record.*shop.item = item.name;
          record.money_on_hand = std::to_string(left);
          record.*shop.power = std::to_string(power);
          return true;
        },
        shop.purchase_what);
    if (deal == Deal::Made) {
      if (shop.here_you_go) {
        term::put_text(std::string(term::CRLF) + "`8Here you go" + term::CRLF);
        term::press_any_key();
      }
      return shop.dealer;
    }
    if (carries_one) {
      say_and_wait(shop.already_have);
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
  const Deal deal = make_deal(
      [](PlayerRecord& record) {
        const double money = gamedata::text_value(record.money_on_hand);
        if (money < static_cast<double>(KeyPrice)) return false;
        record.money_on_hand =
            std::to_string(gamedata::nearest_whole(money - static_cast<double>(KeyPrice)));
        return true;
      },
      "the purchase of the Key");
  if (deal == Deal::Made) {
    castle_visit().has_key = 1;
    say_and_wait("`8Cloaked Man '`5Great! Here you are`8'");
  } else if (deal == Deal::Refused) {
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
