// PLAYERS.DAT: the main game's player file of 240-byte text records, and the two record slots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {
class RecordFile;
}

namespace gamedata {

inline constexpr std::size_t RecordLength = 240;

struct PlayerRecord {
  std::string name;
  std::string money_on_hand;
  std::string money_in_bank;
  std::string sex;
  std::string opaque_a;
  std::string flags;  // 20 characters, the bar at the end
  std::string hit_points;
  std::string experience;
  std::string level;
  std::string date_stamp;
  std::string forest_fights;
  std::string player_fights;
  std::string kills;
  std::string opaque_b;
  std::string opaque_c;
  std::string alignment;
  std::string charisma;
  std::string max_hit_points;
  std::string strength;
  std::string endurance;
  std::string weapon;  // 19 characters, trailing blanks kept
  std::string armour;  // 19 characters, trailing blanks kept
  std::string weapon_power;
  std::string armour_power;
  std::string opaque_tail;  // 36 characters
  bool operator==(const PlayerRecord&) const = default;
};

// What a character carries: the weapon and the armour, each with its power.
struct Carried {
  std::string weapon;
  std::string weapon_power;
  std::string armour;
  std::string armour_power;
  bool operator==(const Carried&) const = default;
};
Carried carried(const PlayerRecord& record);

struct Players {
  PlayerRecord Caller;
  long long CallerLevel = 0;  // the caller record's level as a whole number
  int CallerNumber = 0;       // the caller's player_number
  PlayerRecord OtherPlayer;
  int OtherNumber = 0;      // OtherPlayer's player_number
  int RecipientNumber = 0;  // set by search_player_name
  // Where the caller's record was last found: a save looks there first, and scans the file only
  // when the record there is no longer the caller's.
  std::size_t CallerFoundAt = 0;
  // The caller's money as it stood at the last load or save (what another node may have changed
  // since is kept when saving).
  std::string SavedMoneyOnHand;
  std::string SavedMoneyInBank;
  // What the caller carried at the last load or save (kept as stored when only another node or
  // the main game changed it since).
  Carried SavedCarried;
};

Players& players();

// The numeric value of a decimal text: blanks, tabs and line feeds ignored anywhere, an optional
// sign, digits with at most one decimal point; 0 when the text does not begin with a number.
double text_value(std::string_view text);
// The nearest whole number, a half going to the even neighbour.
long long nearest_whole(double value);
// Whether `value` written as decimal text fits a field of `width` characters.
bool fits_field(long long value, int width);
// The whole-number value of a money or power text: nearest_whole(text_value(text)).
long long whole_value(std::string_view text);
// The decimal text of a whole number, without blanks.
std::string whole_text(long long value);
// Widths of the numeric fields that the castle changes.
inline constexpr int MoneyWidth = 8;          // money_on_hand, money_in_bank
inline constexpr int PowerWidth = 8;          // weapon_power, armour_power
inline constexpr int HitPointsWidth = 8;      // hit_points
inline constexpr std::size_t ItemWidth = 19;  // weapon, armour
// Puts `value` into a numeric field of `width` characters when its decimal text fits; otherwise
// leaves the field as it is and returns false (a number is never cut to fit).
bool set_whole_field(std::string& field, long long value, int width);
// The name of the first numeric field of `record` whose text is longer than its width, or
// nullptr when every number fits (store_player and save_caller refuse to cut a number).
const char* overlong_number(const PlayerRecord& record);
// Names compared without regard to the case of the letters a to z.
bool same_name(std::string_view a, std::string_view b);

// The fields of a 240-byte record (no clamps applied).
PlayerRecord parse_record(std::string_view record);
// The 240-byte record for writing.
std::string build_record(const PlayerRecord& record, std::string_view level_text);

// Reads the first record named `search_name` into OtherPlayer (emptied first); found only when
// its name is not empty.
bool find_player(std::string_view search_name);
// Overwrites the first record named `search_name` with `record` (nothing when none matches).
// A numeric field longer than its width raises the run-time error instead of being cut.
void store_player(std::string_view search_name, const PlayerRecord& record,
                  std::string_view level_text);
void load_caller(std::string_view character_name);
// Writes the caller record over the record as stored now, keeping what other nodes changed
// meanwhile: the money fields get this visit's change since the last load or save added to
// them; the weapon with its power, and the armour with its power, are ours when this visit
// changed them since the last load or save, else as stored; name, flags position 13, hit points
// and the fight counts are ours; every other field is kept as stored. Nothing is written when the
// record is gone. When either money sum would not fit its 8 characters, both money fields stay as
// stored and the change waits for the next save (no digits are ever cut). Afterwards the caller
// record holds what was written.
void save_caller();
// save_caller with a change made under the same lock: `change` gets the record about to be
// written and may change it, or return false to write nothing (the caller record then takes in
// the record as stored, with this visit's change laid over it). Returns whether it wrote. When
// the files are busy (see HeldRecords) nothing is read or written, the caller record and its
// pending change stay as they were, and the run-time error says the files are busy (os_error
// EAGAIN); save_caller and store_player raise it the same way.
bool save_caller_with(const std::function<bool(PlayerRecord& record)>& change);

// The caller record laid over a record as stored (the way save_caller lays it), and the money
// that was stored.
struct CallerSave {
  PlayerRecord record;
  long long level = 0;
  bool money_merged = false;  // false: a money sum would not fit; the record keeps the stored
  std::string stored_money_on_hand;
  std::string stored_money_in_bank;
  Carried stored_carried;
};
CallerSave merge_caller(std::string_view stored_raw);
// The caller record becomes `save` once it was written (or, when `written` is false, once it
// was read under the lock: this visit's change then counts from the money stored).
void adopt_caller(CallerSave save, bool written);

// The data folder, as put in front of every file of the main game.
std::string data_folder();
// A record read into a slot: its fields with the fight clamps applied.
PlayerRecord read_slot(std::string_view raw);

// Records of PLAYERS.DAT held for one change: each name's first record is found, all of them are
// locked in file order (so two changes never wait for each other in a circle) and re-read under
// their locks, which are held until the object goes. A name without a record is not found.
// An unfinished transfer of a node that died holding any of these records is finished first
// (all but the journals this process holds itself), so that nothing is ever written over a
// record between a transfer's journal and its end. A name's `found_at`, where given and not 0, is
// where its record was found before: that record is locked and re-read without a scan, and the
// file is scanned only when it no longer holds that name.
//
// A lock that another process keeps past host::kLockWait (a process stopped while holding it, or
// a host of the board that was lost) leaves the files busy: nothing is held, nothing is found.
class HeldRecords {
 public:
  // `own_node`, when given, is the node whose transfer is about to name its journal (see
  // send_to_player): when the journals' folder shows a journal of that node, nothing is held and
  // journal_left() gives its host path.
  explicit HeldRecords(const std::vector<std::string>& names,
                       const std::vector<std::size_t>& found_at = {}, int own_node = 0);
  ~HeldRecords();
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  bool busy() const { return busy_; }
  const std::string& journal_left() const { return journal_left_; }
  bool found(std::size_t i) const { return numbers_[i] != 0; }
  std::size_t number(std::size_t i) const { return numbers_[i]; }
  const std::string& raw(std::size_t i) const { return raws_[i]; }
  // Writes record `i` (240 bytes) at its place; it is on the disk when this returns (the file
  // is open for durable writes), so no fsync follows.
  void write(std::size_t i, const std::string& raw);

 private:
  bool lock_all();
  void unlock_all();
  std::unique_ptr<host::RecordFile> file_;
  std::vector<std::size_t> numbers_;
  std::vector<std::string> raws_;
  std::vector<std::size_t> locked_;
  bool busy_ = false;
  std::string journal_left_;
};

}  // namespace gamedata
