#include "castle/stats_screen.h"

#include <string>

#include "door/visit.h"
#include "gamedata/level_titles.h"
#include "gamedata/player_record.h"
#include "term/key_input.h"
#include "term/text_output.h"

namespace castle {

void show_stats() {
  term::draw_status_bar();
  const gamedata::PlayerRecord& me = gamedata::players().Caller;
  const long long level = gamedata::players().CallerLevel;
  const std::string rule = "`8" + std::string(76, '\xC4');
  const auto line = [](const std::string& text) { term::put_text(text + term::CRLF); };

  line("");
  line(rule);
  line(" `!                        Your Stats");
  line(rule);
  line("");
  line("`8         Name: `@" + me.name);
  line("`8       Gender: `@" + std::string(me.sex == "M" ? "Male" : "Female"));
  line("`8   Hit Points: `@" + me.hit_points + " / " + me.max_hit_points);
  line("`8   Experience: `@" + me.experience);
  line("`8   Reputation: `@" + gamedata::level_title(level) + " (" + std::to_string(level) + ")");
  line("`8    Alignment: `@" + me.alignment);
  line("`8     Charisma: `@" + me.charisma);
  line("`8     Strenght: `@" + me.strength);
  line("`8    Endurance: `@" + me.endurance);
  line("`8Money on Hand: `@" + me.money_on_hand);
  line("`8Money in Bank: `@" + me.money_in_bank);
  line("`8       Weapon: `@" + me.weapon);
  line("`8       Armour: `@" + me.armour);
  line("`8Forest Fights:`@ " + me.forest_fights);
  line("`8Player Fights:`@ " + me.player_fights);
  // Position 4 of the flags marks the Heat Bomb; a flags text too short to hold it has none.
  if (me.flags.size() >= 4 && me.flags[3] != ' ') {
    line(std::string(16, ' ') + "`3 You have a Heat Bomb!");
  }
  line("");
  line("");
  term::press_any_key();
}

}  // namespace castle
