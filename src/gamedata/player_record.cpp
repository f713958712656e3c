#include "gamedata/player_record.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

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
    {&PlayerRecord::name, 0, 15, true},           {&PlayerRecord::money_on_hand, 15, 8, true},
    {&PlayerRecord::money_in_bank, 23, 8, true},  {&PlayerRecord::sex, 31, 1, true},
    {&PlayerRecord::opaque_a, 32, 4, true},       {&PlayerRecord::flags, 36, 20, false},
    {&PlayerRecord::hit_points, 56, 8, true},     {&PlayerRecord::experience, 64, 8, true},
    {&PlayerRecord::level, 72, 2, true},          {&PlayerRecord::date_stamp, 74, 10, true},
    {&PlayerRecord::forest_fights, 84, 2, true},  {&PlayerRecord::player_fights, 86, 1, false},
    {&PlayerRecord::kills, 87, 3, true},          {&PlayerRecord::opaque_b, 90, 10, true},
    {&PlayerRecord::opaque_c, 100, 8, true},      {&PlayerRecord::alignment, 108, 8, true},
    {&PlayerRecord::charisma, 116, 8, true},      {&PlayerRecord::max_hit_points, 124, 8, true},
    {&PlayerRecord::strength, 132, 8, true},      {&PlayerRecord::endurance, 140, 8, true},
    {&PlayerRecord::weapon, 148, 19, false},      {&PlayerRecord::armour, 167, 19, false},
    {&PlayerRecord::weapon_power, 186, 8, true},  {&PlayerRecord::armour_power, 194, 8, true},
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
  return term::visit_calls().data_dir() + "PLAYERS.DAT";
}

// A fight count clamped to 0 .. the daily limit.
void clamp_fights(std::string& field, const std::string& limit) {
  if (text_value(field) <= 0) field = "0";
  if (text_value(field) >= text_value(limit)) field = limit;
}

// A record read into a slot: its fields with the fight clamps applied.
PlayerRecord read_slot(std::string_view raw) {
  PlayerRecord record = parse_record(raw);
  clamp_fights(record.forest_fights, term::visit_calls().max_forest_fights());
  clamp_fights(record.player_fights, term::visit_calls().max_player_fights());
  return record;
}

// The first record named `name` before the end of the list, scanning many records per read.
// Returns its number (0 when none) and copies it into `raw`.
std::size_t scan_for(int fd, std::string_view name, std::string& raw) {
  constexpr std::size_t kBatch = 256;
  std::vector<char> buffer(kBatch * RecordLength);
  off_t offset = 0;
  std::size_t number = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      host::raise_runtime_error("cannot read " + players_path() + ": " + std::strerror(errno));
    }
    std::size_t whole = static_cast<std::size_t>(got) / RecordLength;
    if (whole == 0) return 0;  // the end of the file, or a last record that is not whole
    for (std::size_t i = 0; i < whole; ++i) {
      const char* record = buffer.data() + i * RecordLength;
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

// Holds the fcntl lock on one record for as long as it lives.
class RecordLock {
 public:
  RecordLock(host::RecordFile& file, std::size_t number) : file_(file), number_(number) {
    file_.lock(number_);
  }
  ~RecordLock() {
    try {
      file_.unlock(number_);
    } catch (const host::RuntimeError&) {
      // Closing the file releases the lock anyway.
    }
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  host::RecordFile& file_;
  std::size_t number_;
};

// Finds the first record named `name` and, under a lock on its 240 bytes, re-reads it and hands
// it to `change`, which rewrites it in place and says whether to write it. The lock is held only
// for that re-read and that write. When another node moved the record between the scan and the
// lock, the scan is repeated. Returns false when no record of that name exists.
bool modify_record(std::string_view name,
                   const std::function<bool(std::string& raw, std::size_t number)>& change) {
  host::RecordFile file(players_path(), RecordLength, host::RecordFile::Mode::ReadWrite);
  std::string raw;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::size_t number = scan_for(file.fd(), name, raw);
    if (number == 0) return false;
    RecordLock lock(file, number);
    if (!file.read(number, raw) || raw.size() != RecordLength || ends_list(raw.data()) ||
        !name_matches(raw.data(), name)) {
      continue;
    }
    if (change(raw, number)) file.write(number, raw);
    return true;
  }
  return false;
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
  bool nonzero_before_point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (!point && c != '0') nonzero_before_point = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  double value = 0;
  auto [end, error] = std::from_chars(s.data() + start, s.data() + i, value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    value = nonzero_before_point ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

long long nearest_whole(double value) {
  if (std::isnan(value)) return 0;
  double low = std::floor(value);
  double rest = value - low;
  double whole = low;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(low, 2.0) != 0.0)) whole = low + 1;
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
  p.SavedMoneyOnHand = p.Caller.money_on_hand;
  p.SavedMoneyInBank = p.Caller.money_in_bank;
}

void save_caller() {
  Players& p = players();
  PlayerRecord& ours = p.Caller;
  if (text_value(ours.hit_points) < 0) ours.hit_points = "0";
  if (!term::visit_calls().player_loaded()) return;
  const std::string our_level = whole_text(p.CallerLevel);
  refuse_overlong(ours, our_level);

  PlayerRecord merged;
  long long merged_level = 0;
  bool money_merged = false;
  bool written = modify_record(ours.name, [&](std::string& raw, std::size_t) {
    PlayerRecord stored = read_slot(raw);
    merged = stored;
    // What the castle sets is ours.
    merged.name = ours.name;
    if (merged.flags.size() > kEntryMark && ours.flags.size() > kEntryMark) {
      merged.flags[kEntryMark] = ours.flags[kEntryMark];
    }
    merged.hit_points = ours.hit_points;
    merged.forest_fights = ours.forest_fights;
    merged.player_fights = ours.player_fights;
    merged.weapon = ours.weapon;
    merged.armour = ours.armour;
    merged.weapon_power = ours.weapon_power;
    merged.armour_power = ours.armour_power;
    // Everything else as stored now, read the way a load reads it.
    merged.sex = stored.sex.empty() ? "" : std::string(1, fold(stored.sex[0]));
    merged_level = whole_value(stored.level);
    merged.level = whole_text(merged_level);
    // The money: this visit's change laid over what is stored now. When either sum would not fit
    // its field, neither is applied now; the change stays pending for the next save.
    auto hand = merge_money(stored.money_on_hand, ours.money_on_hand, p.SavedMoneyOnHand);
    auto bank = merge_money(stored.money_in_bank, ours.money_in_bank, p.SavedMoneyInBank);
    money_merged = hand && bank;
    if (money_merged) {
      merged.money_on_hand = *hand;
      merged.money_in_bank = *bank;
    }
    raw = build_record(merged, merged.level);
    return true;
  });
  if (!written) return;

  // The caller record now shows the record as written; the money keeps this visit's pending
  // change when it could not be applied.
  if (!money_merged) {
    merged.money_on_hand = ours.money_on_hand;
    merged.money_in_bank = ours.money_in_bank;
  } else {
    p.SavedMoneyOnHand = merged.money_on_hand;
    p.SavedMoneyInBank = merged.money_in_bank;
  }
  ours = std::move(merged);
  p.CallerLevel = merged_level;
}

DepositResult deposit_to_player(std::string_view name, long long amount) {
  if (amount < 0) return DepositResult::BadAmount;
  if (name.empty()) return DepositResult::NotFound;
  Players& p = players();
  DepositResult result = DepositResult::NotFound;
  modify_record(name, [&](std::string& raw, std::size_t number) {
    PlayerRecord stored = read_slot(raw);
    long long balance = 0;
    if (__builtin_add_overflow(whole_value(stored.money_in_bank), amount, &balance) ||
        !set_whole_field(stored.money_in_bank, balance, MoneyWidth)) {
      result = DepositResult::WouldNotFit;
      return false;
    }
    raw = build_record(stored, stored.level);
    p.OtherPlayer = std::move(stored);
    p.OtherNumber = static_cast<int>(number);
    result = DepositResult::Deposited;
    return true;
  });
  return result;
}

}  // namespace gamedata
