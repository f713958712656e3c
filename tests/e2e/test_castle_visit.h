// A caller's visit to the castle for the end-to-end tests: a game folder with the castle's own
// screen files, the door started on it, and steps that wait for what the caller is shown.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../file_bytes.h"
#include "castle/castle_menu.h"
#include "gamedata/player_record.h"
#include "harness.h"

namespace castle_e2e {

using namespace std::chrono_literals;

// The castle's screen files as shipped.
inline std::string shipped_screen(const std::string& name) {
  return file_bytes(std::string(VOCAST_SOURCE_DIR) + "/screens/" + name);
}

// Titles that tell the caller's screen apart.
inline constexpr const char* kMenu = "The Main Hall of Vorne's Castle";
inline constexpr const char* kBank = "The Royal Bank of Vorne";
inline constexpr const char* kCourtyard = "The Castle Courtyard";
inline constexpr const char* kWeaponDealer = "The Weapon Dealer\x20";
inline constexpr const char* kWeaponList = "The Weapon Dealer's Wares";
inline constexpr const char* kArmourDealer = "The Armour Dealer\x20";
inline constexpr const char* kArmourList = "The Armour Dealer's Wares";
inline constexpr const char* kLibrary = "The Library Room";
inline constexpr const char* kTower = "The Tower\x20";
inline constexpr const char* kPrompt = "Enter Your Choice:";
inline constexpr const char* kPause = "Press any key to continue";
// The block cursor the line input shows once it waits: a line typed before that is type-ahead,
// which the line input throws away, so tests wait for it before they type.
inline constexpr const char* kLineCursor = "\xDE\b";

// A game whose caller plays `caller` (the first record), with `others` after it.
inline e2e::GameSpec castle_game(const gamedata::PlayerRecord& caller,
                                 const std::vector<gamedata::PlayerRecord>& others = {}) {
  e2e::GameSpec spec;
  spec.the_date = e2e::today();
  spec.castle_dir = "CASTLE\\";
  std::vector<gamedata::PlayerRecord> players{caller};
  players.insert(players.end(), others.begin(), others.end());
  spec.players = players;
  spec.names = std::vector<std::pair<std::string, std::string>>{{"John Smith", caller.name}};
  for (const auto& other : others) spec.names->push_back({other.name + " Player", other.name});
  for (const char* name : castle::kScreenFiles) spec.screens[name] = shipped_screen(name);
  return spec;
}

class Visit {
 public:
  // The game folder is made in `parent` (the system's temporary folder unless given).
  explicit Visit(e2e::GameSpec spec,
                 const std::filesystem::path& parent = std::filesystem::temp_directory_path())
      : game_(parent), spec_(std::move(spec)) {
    e2e::write_game(game_, spec_);
  }

  const e2e::GameFolder& game() const { return game_; }
  e2e::Door& door() { return *door_; }

  // Starts the door and goes through the welcome screen into the castle menu.
  void enter(std::vector<std::string> env = {}) {
    enter_with(e2e::Launch{.args = {"N1"}, .env = std::move(env)});
  }
  // The same with the door started as `launch` says.
  void enter_with(e2e::Launch launch) {
    door_.reset();
    door_.emplace(game_, std::move(launch));
    mark_ = 0;
    ASSERT_TRUE(expect(kPause)) << "no welcome screen";
    door_->send(" ");
    ASSERT_TRUE(expect(kMenu)) << "no castle menu";
    ASSERT_TRUE(expect(kPrompt));
  }

  // Waits until `text` arrives after everything expected so far, and moves past it.
  bool expect(std::string_view text, e2e::Millis deadline = e2e::kDefaultDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto at = door_->received().find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= until || !door_->running()) {
        ADD_FAILURE() << "never received \"" << text << "\"; last bytes: "
                      << door_->received().substr(mark_ > 300 ? mark_ - 300 : 0);
        return false;
      }
      door_->drain_for(20ms);
    }
  }

  // Everything received since the last expected text (or since `from`).
  std::string since_mark() const { return door_->received().substr(mark_); }
  std::size_t mark() const { return mark_; }
  // Nothing containing `text` arrived between `from` and the current mark.
  bool absent_since(std::size_t from, std::string_view text) const {
    const auto at = door_->received().find(text, from);
    return at == std::string::npos || at >= mark_;
  }

  // The caller presses `keys`, then the door shows `text`.
  bool step(std::string_view keys, std::string_view text) {
    door_->send(keys);
    return expect(text);
  }

  // A location's prompt after its title: the location has been drawn whole.
  bool at(std::string_view title) { return expect(title) && expect(kPrompt); }

  // Leaves from the castle menu with G and waits for the end of the process.
  void leave() {
    door_->send("G");
    EXPECT_EQ(door_->wait_exit(), 0);
  }

  // The record of `name` in PLAYERS.DAT as it stands now.
  gamedata::PlayerRecord record(const std::string& name) const {
    const std::string data = game_.read(e2e::host_folder(spec_.data_dir) + "PLAYERS.DAT").value();
    for (std::size_t at = 0; at + gamedata::RecordLength <= data.size();
         at += gamedata::RecordLength) {
      gamedata::PlayerRecord record =
          gamedata::parse_record(std::string_view(data).substr(at, gamedata::RecordLength));
      if (gamedata::same_name(record.name, name)) return record;
    }
    ADD_FAILURE() << name << " not in PLAYERS.DAT";
    return {};
  }

 private:
  e2e::GameFolder game_;
  e2e::GameSpec spec_;
  std::optional<e2e::Door> door_;
  std::size_t mark_ = 0;
};

// One caller on one node of a shared game folder (its door on `host`): waits for each text after
// the last one it saw and reports what went wrong as text (so that threads can play nodes side by
// side).
class NodeCaller {
 public:
  NodeCaller(const e2e::GameFolder& game, int node, const e2e::Host& host = {},
             std::vector<std::string> env = {}) {
    static std::mutex starting;
    std::lock_guard<std::mutex> one_at_a_time(starting);
    door_.emplace(
        game,
        e2e::Launch{.args = {"N" + std::to_string(node)}, .env = std::move(env), .host = host});
  }

  e2e::Door& door() { return *door_; }

  // An empty text when `text` arrived; otherwise what went wrong.
  std::string expect(std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
    for (;;) {
      const auto at = door_->received().find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return {};
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until || !door_->running()) {
        std::string why = "never received \"" + std::string(text) + "\"; last bytes: " +
                          door_->received().substr(mark_ > 300 ? mark_ - 300 : 0);
        if (const std::optional<int> status = door_->wait_exit(0ms))
          why += "; the door ended with status " + std::to_string(*status);
        if (!door_->err().empty()) why += "; its standard error: " + door_->err();
        return why;
      }
      // Woken by what arrives, not by a clock: the time until `text` is what the door took.
      door_->wait_for_from(text, mark_, std::chrono::duration_cast<e2e::Millis>(until - now));
    }
  }

  std::string step(std::string_view keys, std::string_view text) {
    if (!keys.empty()) door_->send(keys);
    return expect(text);
  }

 private:
  std::optional<e2e::Door> door_;
  std::size_t mark_ = 0;
};

// Nothing the caller has been shown so far went past row 24: a client with an 80x24 screen
// (SyncTERM's default, whose status line takes row 25) shows what one of 80x25 shows.
inline void expect_fits_24_rows(const e2e::Door& door, std::string_view where) {
  const e2e::Screen full = door.caller_screen();
  e2e::Screen short_screen(24, 80);
  short_screen.feed_cp437(door.received());
  for (int row = 1; row <= 24; ++row)
    EXPECT_EQ(short_screen.row(row), full.row(row)) << where << ", row " << row;
  EXPECT_EQ(full.row(25), "") << where;
}

// A caller with the given purse and nothing carried.
inline gamedata::PlayerRecord caller_with(const std::string& on_hand,
                                          const std::string& in_bank = "5000") {
  gamedata::PlayerRecord record = e2e::sample_player("Gandalf");
  record.money_on_hand = on_hand;
  record.money_in_bank = in_bank;
  record.weapon = "None";
  record.weapon_power = "2";
  record.armour = "None";
  record.armour_power = "1";
  return record;
}

// One game folder for nodes 1 .. records.size(): node n's caller, "Own<n> Player", plays
// records[n - 1]; PLAYERS.DAT holds all of them in that order.
inline void write_node_per_player(const e2e::GameFolder& game,
                                  const std::vector<gamedata::PlayerRecord>& records) {
  const int nodes = static_cast<int>(records.size());
  for (int node = 1; node <= nodes; ++node) {
    e2e::GameSpec spec = castle_game(records.front());
    spec.node = node;
    spec.players = records;
    spec.names->clear();
    for (int n = 1; n <= nodes; ++n) {
      spec.names->push_back({"Own" + std::to_string(n) + " Player", records[n - 1].name});
    }
    spec.drop.real_name = "Own" + std::to_string(node) + " Player";
    spec.link.drop_file = "DROP" + std::to_string(node) + ".SYS";
    e2e::write_game(game, spec);
  }
}

// A field as stored, without the blanks that fill it.
inline std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// From the castle menu to the question whether to send `amount` to Merewyn.
inline void to_confirmation(Visit& visit, const std::string& amount = "100") {
  ASSERT_TRUE(visit.step("r", kBank));
  ASSERT_TRUE(visit.step("t", "Transfer How much ?"));
  ASSERT_TRUE(visit.expect(kLineCursor));
  ASSERT_TRUE(visit.step(amount + "\r", "Transfer to whom?"));
  ASSERT_TRUE(visit.expect(kLineCursor));
  ASSERT_TRUE(visit.step("merewyn\r", "Do you mean"));
  ASSERT_TRUE(visit.step("y", "Do you really want to send"));
  ASSERT_TRUE(visit.expect("(Y/n) "));
}

}  // namespace castle_e2e
