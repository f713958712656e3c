#include "gamedata/player_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "gamedata/transfer_journal.h"
#include "host/dos_path.h"
#include "host/durable_file.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "term/visit_calls.h"

namespace gamedata {

Players& players() {
  static Players p;
  return p;
}

namespace {

// One field of the record: its offset from 0, its width, and whether trailing blanks are removed
// when it is read.
struct Field {
  std::string PlayerRecord::*member;
  std::size_t offset;
  std::size_t width;
  bool trim;
};

constexpr Field kLayout[] = {
    {&PlayerRecord::name, 0, 15, true},
    {&PlayerRecord::money_on_hand, 15, 8, true},
    {&PlayerRecord::money_in_bank, 23, 8, true},
    {&PlayerRecord::sex, 31, 1, true},
    {&PlayerRecord::opaque_a, 32, 4, true},
    {&PlayerRecord::flags, 36, 20, false},
    {&PlayerRecord::hit_points, 56, 8, true},
    {&PlayerRecord::experience, 64, 8, true},
    {&PlayerRecord::level, 72, 2, true},
    {&PlayerRecord::date_stamp, 74, 10, true},
    {&PlayerRecord::forest_fights, 84, 2, true},
    {&PlayerRecord::player_fights, 86, 1, false},
    {&PlayerRecord::kills, 87, 3, true},
    {&PlayerRecord::opaque_b, 90, 10, true},
    {&PlayerRecord::opaque_c, 100, 8, true},
    {&PlayerRecord::alignment, 108, 8, true},
    {&PlayerRecord::charisma, 116, 8, true},
    {&PlayerRecord::max_hit_points, 124, 8, true},
    {&PlayerRecord::strength, 132, 8, true},
    {&PlayerRecord::endurance, 140, 8, true},
    {&PlayerRecord::weapon, 148, ItemWidth, false},
    {&PlayerRecord::armour, 167, ItemWidth, false},
    {&PlayerRecord::weapon_power, 186, 8, true},
    {&PlayerRecord::armour_power, 194, 8, true},
    {&PlayerRecord::opaque_tail, 202, 36, false},
};

constexpr std::size_t kNameWidth = 15;
constexpr std::size_t kFlagsIndex = 5;
constexpr std::size_t kLevelIndex = 8;
constexpr std::size_t kEntryMark = 12;  // flags position 13

// The fields that hold numbers, which are never cut to fit.
constexpr std::string PlayerRecord::*kNumbers[] = {
    &PlayerRecord::money_on_hand, &PlayerRecord::money_in_bank, &PlayerRecord::hit_points,
    &PlayerRecord::experience,    &PlayerRecord::forest_fights, &PlayerRecord::player_fights,
    &PlayerRecord::alignment,     &PlayerRecord::charisma,      &PlayerRecord::max_hit_points,
    &PlayerRecord::strength,      &PlayerRecord::endurance,     &PlayerRecord::weapon_power,
    &PlayerRecord::armour_power,
};
constexpr const char* kNumberNames[] = {
    "money_on_hand", "money_in_bank", "hit_points",   "experience",     "forest_fights",
    "player_fights", "alignment",     "charisma",     "max_hit_points", "strength",
    "endurance",     "weapon_power",  "armour_power",
};

// The text cut or filled with blanks to exactly `width` characters.
void put_fixed(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() >= width) {
    out.append(text.substr(0, width));
  } else {
    out.append(text);
    out.append(width - text.size(), ' ');
  }
}

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ends_list(const char* record) {
  auto first = static_cast<unsigned char>(record[0]);
  return first < 32 || first > 128;
}

// Whether positions 1 to 15 of the record, trailing blanks removed, equal `name`.
bool name_matches(const char* record, std::string_view name) {
  std::size_t length = kNameWidth;
  while (length > 0 && record[length - 1] == ' ') --length;
  if (name.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (fold(record[i]) != fold(name[i])) return false;
  }
  return true;
}

std::string players_path() {
  return data_folder() + "PLAYERS.DAT";
}

// A fight count clamped to 0 .. the daily limit. A count at the limit takes the limit's whole
// number: SETUP.CFG keeps whatever followed the digits ("20abc", " 20"), which is no count and
// would not fit the count's field.
void clamp_fights(std::string& field, const std::string& limit) {
  if (text_value(field) <= 0) field = "0";
  if (text_value(field) >= text_value(limit)) field = whole_text(nearest_whole(text_value(limit)));
}

// The first record named `name` before the end of the list, scanning many records per read.
// Returns its number (0 when none) and copies it into `raw`.
std::size_t scan_for(int fd, std::string_view name, std::string& raw) {
  constexpr std::size_t kBatch = 256;
  constexpr std::size_t kBytes = kBatch * RecordLength;
  // On the stack and not filled first: only what a read gives is looked at, and a small file
  // touches a page or two (a heap block this large would be taken from the system and given back
  // at every scan).
  char buffer[kBytes];
  off_t offset = 0;
  std::size_t number = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer, kBytes, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      host::raise_runtime_error("cannot read " + players_path() + ": " + std::strerror(errno));
    }
    std::size_t whole = static_cast<std::size_t>(got) / RecordLength;
    if (whole == 0) return 0;  // the end of the file, or a last record that is not whole
    for (std::size_t i = 0; i < whole; ++i) {
      const char* record = buffer + i * RecordLength;
      ++number;
      if (ends_list(record)) return 0;
      if (name_matches(record, name)) {
        raw.assign(record, RecordLength);
        return number;
      }
    }
    offset += static_cast<off_t>(whole * RecordLength);
  }
}

// Finds the first record named `name` and, under a lock on its 240 bytes, re-reads it and hands
// it to `change`, which rewrites it in place and says whether to write it. The lock is held only
// for that re-read and that write, never across a wait for the caller. Returns false when no
// record of that name exists. When the files are busy (see HeldRecords) nothing is read or
// written and the run-time error says so (its os_error is EAGAIN): a save is never dropped
// without a word.
bool modify_record(std::string_view name,
                   const std::function<bool(std::string& raw, std::size_t number)>& change,
                   std::size_t found_at = 0) {
  HeldRecords held({std::string(name)}, {found_at});
  if (held.busy()) {
    host::raise_files_busy("the record of " + std::string(name) + " in " + players_path(),
                           host::full_host_path(players_path()));
  }
  if (!held.found(0)) return false;
  const std::string before = held.raw(0);
  std::string raw = before;
  if (change(raw, held.number(0))) {
    // On the disk before anyone is told it was written, as a transfer's records are.
    try {
      held.write(0, raw);
    } catch (const host::RuntimeError&) {
      // A write that failed may still have reached the file without being made durable: the
      // record is put back, so that a change reported as not made is not made.
      try {
        held.write(0, before);
      } catch (const host::RuntimeError&) {
      }
      throw;
    }
  }
  return true;
}

void refuse_overlong(const PlayerRecord& record, std::string_view level_text) {
  if (const char* field = overlong_number(record)) {
    host::raise_runtime_error(std::string("number too long for its field in PLAYERS.DAT: ") +
                              field);
  }
  if (level_text.size() > kLayout[kLevelIndex].width) {
    host::raise_runtime_error("number too long for its field in PLAYERS.DAT: level");
  }
}

// This visit's change to a money field laid over the value stored now: `baseline` is the text at
// the last load or save. Empty when the result does not fit its field.
std::optional<std::string> merge_money(const std::string& stored, const std::string& ours,
                                       const std::string& baseline) {
  if (stored == baseline) return ours;  // nobody else changed it
  if (ours == baseline) return stored;  // only somebody else changed it
  long long change = 0;
  long long result = 0;
  if (__builtin_sub_overflow(whole_value(ours), whole_value(baseline), &change) ||
      __builtin_add_overflow(whole_value(stored), change, &result) ||
      !fits_field(result, MoneyWidth)) {
    return std::nullopt;
  }
  return whole_text(result);
}

}  // namespace

HeldRecords::HeldRecords(const std::vector<std::string>& names,
                         const std::vector<std::size_t>& found_at, int own_node)
    : file_(std::make_unique<host::RecordFile>(players_path(), RecordLength,
                                               host::RecordFile::Mode::DurableWrite)),
      numbers_(names.size(), 0),
      raws_(names.size()) {
  // When another node moved a record between the scan and the lock, the scan is repeated; that
  // is tried three times. A transfer whose node died after its journal was written, before or
  // while it changed these records, is finished first (each such journal only once: finishing
  // it removes it).
  bool first = true;
  for (int moves = 0;;) {
    bool looked_where_known = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t known = first && i < found_at.size() ? found_at[i] : 0;
      looked_where_known = looked_where_known || known != 0;
      numbers_[i] = known != 0 ? known : scan_for(file_->fd(), names[i], raws_[i]);
    }
    first = false;
    locked_.clear();
    for (std::size_t number : numbers_) {
      if (number != 0) locked_.push_back(number);
    }
    std::sort(locked_.begin(), locked_.end());
    locked_.erase(std::unique(locked_.begin(), locked_.end()), locked_.end());
    if (!lock_all()) {
      // Busy: nothing is held, and nothing counts as found.
      locked_.clear();
      busy_ = true;
      std::fill(numbers_.begin(), numbers_.end(), 0);
      for (std::string& raw : raws_) raw.clear();
      return;
    }
    bool moved = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (numbers_[i] == 0) continue;
      if (!file_->read(numbers_[i], raws_[i]) || ends_list(raws_[i].data()) ||
          !name_matches(raws_[i].data(), names[i])) {
        moved = true;
        numbers_[i] = 0;
        raws_[i].clear();
      }
    }
    std::string own_left;
    const std::vector<std::string> unfinished = unfinished_journals_for(names, own_node, &own_left);
    if (!own_left.empty()) {
      // Nothing is held: the caller finishes that journal first.
      unlock_all();
      journal_left_ = own_left;
      std::fill(numbers_.begin(), numbers_.end(), 0);
      for (std::string& raw : raws_) raw.clear();
      return;
    }
    // A record that moved on the third try is not found; the others stay held. A record that is
    // no longer where it was found before is looked for by a scan, not counted as a move.
    if (unfinished.empty() && !(moved && looked_where_known) && (!moved || ++moves == 3)) return;
    unlock_all();
    for (const std::string& journal : unfinished) finish_journal_at(journal);
  }
}

// Closing the file lets go of every lock this process holds on it: no unlock of each record.
HeldRecords::~HeldRecords() = default;

// Takes the records in file order, each waited for at most host::kLockWait, so that two doors
// never wait for each other in a circle. Before that, once, the door does not hold a record while
// it waits for another: on a busy board a transfer that held its sender's record while it waited
// for its recipient's would hold up every transfer to that sender, and such waits chain from node
// to node. So the first record is waited for and the others are only tried; when one is taken,
// what is held is let go, that one is waited for alone and the others are tried again. When one
// of them is taken then, the door goes back to the order (a door always passed over that way
// would never get its records).
bool HeldRecords::lock_all() {
  if (locked_.empty()) return true;
  std::size_t waited = locked_[0];
  for (int round = 0; round < 2; ++round) {
    if (!file_->lock(waited)) return false;
    std::size_t taken = 0;
    for (std::size_t number : locked_) {
      if (number != waited && !file_->lock(number, host::Millis(0))) {
        taken = number;
        break;
      }
    }
    if (taken == 0) return true;
    file_->unlock_all();
    waited = taken;
  }
  for (std::size_t number : locked_) {
    if (!file_->lock(number)) {
      file_->unlock_all();
      return false;
    }
  }
  return true;
}

// One call lets go of every record held: the locks of the whole file, which are all this
// object's (a process never holds records of PLAYERS.DAT through two objects at once, since
// closing either would let go of the other's).
void HeldRecords::unlock_all() {
  if (locked_.empty()) return;
  locked_.clear();
  file_->unlock_all();
}

void HeldRecords::write(std::size_t i, const std::string& raw) {
  file_->write(numbers_[i], raw);
  raws_[i] = raw;
}

std::string data_folder() {
  return term::visit_calls().data_dir();
}

PlayerRecord read_slot(std::string_view raw) {
  PlayerRecord record = parse_record(raw);
  clamp_fights(record.forest_fights, term::visit_calls().max_forest_fights());
  clamp_fights(record.player_fights, term::visit_calls().max_player_fights());
  return record;
}

double text_value(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t start = i;
  bool point = false;
  bool digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  // Most numbers have a few digits: taken as a whole number below 2^53 and divided by an exact
  // power of ten, which rounds once, correctly, as strtod does.
  static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  std::uint64_t whole = 0;
  std::size_t decimals = 0;
  bool short_enough = true;
  for (std::size_t k = start; k < i && short_enough; ++k) {
    if (s[k] == '.') {
      decimals = i - k - 1;
      continue;
    }
    whole = whole * 10 + static_cast<std::uint64_t>(s[k] - '0');
    short_enough = whole < kExact / 10;
  }
  double value;
  if (short_enough && decimals < std::size(kTens)) {
    value = static_cast<double>(whole) / kTens[decimals];
  } else {
    // The digits and point alone, read in the C locale (the door never sets another), correctly
    // rounded: too large a number gives infinity, too small a one 0.
    s.resize(i);
    value = std::strtod(s.c_str() + start, nullptr);
  }
  return negative ? -value : value;
}

long long nearest_whole(double value) {
  if (std::isnan(value)) return 0;
  double low = std::floor(value);
  double rest = value - low;
  double whole = low;
  // A half goes to the even neighbour; `low` is a whole number, so halving it is exact.
  const bool odd = low / 2 != std::floor(low / 2);
  if (rest > 0.5 || (rest == 0.5 && odd)) whole = low + 1;
  // 2^63 is exactly representable; everything from there on is out of range.
  if (whole >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  if (whole < -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(whole);
}

bool fits_field(long long value, int width) {
  return width >= 0 && whole_text(value).size() <= static_cast<std::size_t>(width);
}

long long whole_value(std::string_view text) {
  return nearest_whole(text_value(text));
}

std::string whole_text(long long value) {
  return std::to_string(value);
}

bool set_whole_field(std::string& field, long long value, int width) {
  if (!fits_field(value, width)) return false;
  field = whole_text(value);
  return true;
}

const char* overlong_number(const PlayerRecord& record) {
  for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
    for (const Field& field : kLayout) {
      if (field.member == kNumbers[i] && (record.*kNumbers[i]).size() > field.width) {
        return kNumberNames[i];
      }
    }
  }
  return nullptr;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

PlayerRecord parse_record(std::string_view record) {
  std::string full(record.substr(0, RecordLength));
  full.resize(RecordLength, ' ');  // a short record reads as if filled with blanks
  PlayerRecord out;
  for (const Field& field : kLayout) {
    std::string_view text = std::string_view(full).substr(field.offset, field.width);
    out.*field.member = field.trim ? trim_trailing_blanks(text) : text;
  }
  return out;
}

std::string build_record(const PlayerRecord& record, std::string_view level_text) {
  std::string out;
  out.reserve(RecordLength);
  for (std::size_t i = 0; i < std::size(kLayout); ++i) {
    const Field& field = kLayout[i];
    if (i == kFlagsIndex) {
      put_fixed(out, record.flags, field.width - 1);
      out.push_back('|');
    } else if (i == kLevelIndex) {
      put_fixed(out, level_text, field.width);
    } else {
      put_fixed(out, record.*field.member, field.width);
    }
  }
  out.append(RecordLength - out.size(), ' ');  // positions 239 and 240
  return out;
}

bool find_player(std::string_view search_name) {
  Players& p = players();
  p.OtherPlayer = PlayerRecord{};
  p.OtherNumber = 0;
  std::string raw;
  std::size_t number;
  {
    host::RecordFile file(players_path(), RecordLength, host::RecordFile::Mode::Read);
    number = scan_for(file.fd(), search_name, raw);
  }
  if (number == 0) return false;
  p.OtherPlayer = read_slot(raw);
  p.OtherNumber = static_cast<int>(number);
  return !p.OtherPlayer.name.empty();
}

void store_player(std::string_view search_name, const PlayerRecord& record,
                  std::string_view level_text) {
  refuse_overlong(record, level_text);
  const std::string built = build_record(record, level_text);
  modify_record(search_name, [&](std::string& raw, std::size_t) {
    raw = built;
    return true;
  });
}

void load_caller(std::string_view character_name) {
  Players& p = players();
  if (!find_player(character_name)) term::visit_calls().hang_up(term::Gone::NoCharacter);
  PlayerRecord caller = p.OtherPlayer;
  caller.name = std::string(character_name);
  caller.sex = p.OtherPlayer.sex.empty() ? "" : std::string(1, fold(p.OtherPlayer.sex[0]));
  p.CallerLevel = whole_value(p.OtherPlayer.level);
  caller.level = whole_text(p.CallerLevel);
  p.Caller = std::move(caller);
  p.CallerNumber = p.OtherNumber;
  p.CallerFoundAt = static_cast<std::size_t>(p.OtherNumber);
  p.SavedMoneyOnHand = p.Caller.money_on_hand;
  p.SavedMoneyInBank = p.Caller.money_in_bank;
  p.SavedCarried = carried(p.Caller);
}

Carried carried(const PlayerRecord& record) {
  return {record.weapon, record.weapon_power, record.armour, record.armour_power};
}

CallerSave merge_caller(std::string_view stored_raw) {
  const Players& p = players();
  const PlayerRecord& ours = p.Caller;
  refuse_overlong(ours, whole_text(p.CallerLevel));
  PlayerRecord stored = read_slot(stored_raw);
  CallerSave save;
  save.stored_money_on_hand = stored.money_on_hand;
  save.stored_money_in_bank = stored.money_in_bank;
  save.stored_carried = carried(stored);
  PlayerRecord& merged = save.record;
  merged = stored;
  // What the castle sets is ours.
  merged.name = ours.name;
  if (merged.flags.size() > kEntryMark && ours.flags.size() > kEntryMark) {
    merged.flags[kEntryMark] = ours.flags[kEntryMark];
  }
  merged.hit_points = text_value(ours.hit_points) < 0 ? "0" : ours.hit_points;
  merged.forest_fights = ours.forest_fights;
  merged.player_fights = ours.player_fights;
  // An item with its power is ours only when this visit changed it: one that another node sold
  // or the main game replaced meanwhile is not brought back.
  const Carried& saved = p.SavedCarried;
  if (ours.weapon != saved.weapon || ours.weapon_power != saved.weapon_power) {
    merged.weapon = ours.weapon;
    merged.weapon_power = ours.weapon_power;
  }
  if (ours.armour != saved.armour || ours.armour_power != saved.armour_power) {
    merged.armour = ours.armour;
    merged.armour_power = ours.armour_power;
  }
  // Everything else as stored now, read the way a load reads it.
  merged.sex = stored.sex.empty() ? "" : std::string(1, fold(stored.sex[0]));
  save.level = whole_value(stored.level);
  merged.level = whole_text(save.level);
  // The money: this visit's change laid over what is stored now. When either sum would not fit
  // its field, neither is applied now; the change stays pending for the next save.
  auto hand = merge_money(stored.money_on_hand, ours.money_on_hand, p.SavedMoneyOnHand);
  auto bank = merge_money(stored.money_in_bank, ours.money_in_bank, p.SavedMoneyInBank);
  save.money_merged = hand && bank;
  if (save.money_merged) {
    merged.money_on_hand = *hand;
    merged.money_in_bank = *bank;
  }
  return save;
}

void adopt_caller(CallerSave save, bool written) {
  Players& p = players();
  PlayerRecord& ours = p.Caller;
  // Nothing written: an item this visit changed stays pending, counted from what is stored.
  p.SavedCarried = written ? carried(save.record) : save.stored_carried;
  if (!save.money_merged) {
    // The money keeps this visit's pending change.
    save.record.money_on_hand = ours.money_on_hand;
    save.record.money_in_bank = ours.money_in_bank;
  } else if (written) {
    p.SavedMoneyOnHand = save.record.money_on_hand;
    p.SavedMoneyInBank = save.record.money_in_bank;
  } else {
    // Nothing written: this visit's change is now counted from the money as stored.
    p.SavedMoneyOnHand = save.stored_money_on_hand;
    p.SavedMoneyInBank = save.stored_money_in_bank;
  }
  ours = std::move(save.record);
  p.CallerLevel = save.level;
}

bool save_caller_with(const std::function<bool(PlayerRecord& record)>& change) {
  Players& p = players();
  PlayerRecord& ours = p.Caller;
  if (text_value(ours.hit_points) < 0) ours.hit_points = "0";
  if (!term::visit_calls().player_loaded()) return false;
  refuse_overlong(ours, whole_text(p.CallerLevel));

  std::optional<CallerSave> save;
  bool written = false;
  bool found = modify_record(
      ours.name,
      [&](std::string& raw, std::size_t number) {
        p.CallerFoundAt = number;
        save = merge_caller(raw);
        // A change is made only on money that could be laid over the stored sums.
        written = !change || (save->money_merged && change(save->record));
        if (written) raw = build_record(save->record, save->record.level);
        return written;
      },
      p.CallerFoundAt);
  if (!found) {
    term::visit_calls().note("the save of " + ours.name + " wrote nothing: " + players_path() +
                             " holds no record of that name now (removed by the main game?)");
    return false;
  }
  // The caller record now shows the record as written (or as stored, with this visit's change).
  adopt_caller(std::move(*save), written);
  return written;
}

void save_caller() {
  save_caller_with(nullptr);
}

}  // namespace gamedata
