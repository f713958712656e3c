#include "gamedata/name_list.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "gamedata/name_scan.h"
#include "gamedata/player_record.h"
#include "host/clock.h"
#include "host/dos_path.h"
#include "host/event_loop.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "term/key_input.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace gamedata {
namespace {

constexpr std::size_t kCandidateLength = 15;

std::string name_list_path() {
  return term::visit_calls().data_dir() + "NAMELIST.DAT";
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; });
}

// The items of one line, taken in place: each ends at a comma or at the line end, blanks in front
// of it are skipped, and one that begins with a double quote runs to the next double quote (or
// the line end), whatever stands between that quote and the next comma being dropped.
class LineItems {
 public:
  explicit LineItems(std::string_view line) : line_(line) {}

  bool next(std::string_view& item) {
    if (done_) return false;
    while (i_ < line_.size() && line_[i_] == ' ') ++i_;
    if (i_ < line_.size() && line_[i_] == '"') {
      const std::size_t close = line_.find('"', i_ + 1);
      if (close == std::string_view::npos) {
        item = line_.substr(i_ + 1);
        i_ = line_.size();
      } else {
        item = line_.substr(i_ + 1, close - i_ - 1);
        i_ = std::min(line_.find(',', close + 1), line_.size());
      }
    } else {
      const std::size_t comma = std::min(line_.find(',', i_), line_.size());
      item = line_.substr(i_, comma - i_);
      i_ = comma;
    }
    if (i_ >= line_.size()) {
      done_ = true;
    } else {
      ++i_;  // past the comma
    }
    return true;
  }

 private:
  std::string_view line_;
  std::size_t i_ = 0;
  bool done_ = false;
};

// Whether the name as the search compares it (upper case, colour codes and stars taken out by
// strip_codes) holds `wanted` (upper case). A name without a backtick or a star is compared in
// place: strip_codes then only puts a blank after it. `stripped` is a buffer to reuse.
bool compared_name_holds(std::string_view name, std::string_view wanted, std::string& stripped) {
  if (std::any_of(name.begin(), name.end(), [](char c) { return c == '`' || c == '*'; })) {
    term::strip_codes_into(upper_case(name), stripped);
    return stripped.find(wanted) != std::string::npos;
  }
  const std::size_t size = name.size() + 1;  // the blank after it
  if (wanted.size() > size) return false;
  const auto at = [&](std::size_t i) { return i < name.size() ? upper(name[i]) : ' '; };
  for (std::size_t start = 0; start + wanted.size() <= size; ++start) {
    std::size_t k = 0;
    while (k < wanted.size() && at(start + k) == wanted[k]) ++k;
    if (k == wanted.size()) return true;
  }
  return false;
}

// Does not return: the door ends the program.
void broken_name_list() {
  term::put_text(std::string("Error in the NameList.Dat file! Inform Sysop.") + term::CRLF);
  pause_seconds(2);
  term::visit_calls().end_program(term::Gone::NameListBroken);
}

// The name list open_name_list holds, until find_game_name reads it.
std::optional<host::TextLineReader>& held_name_list() {
  static std::optional<host::TextLineReader> held;
  return held;
}

std::string find_game_name_in(host::TextLineReader& lines) {
  const std::string& real_name = term::visit_calls().real_name();
  OwnNameSieve sieve(real_name);
  if (sieve.usable()) {
    std::string_view held;
    for (bool first = true; lines.next_lines(held); first = false) {
      if (first) sieve.learn(held);
      if (const std::optional<std::string_view> found = sieve.find(held))
        return std::string(*found);
    }
    return {};
  }
  std::string_view line;
  while (lines.next(line)) {
    std::size_t tilde = line.find('~');
    if (tilde == std::string_view::npos || tilde == 0) continue;
    if (same_name(trim_blanks(line.substr(0, tilde)), real_name))
      return std::string(trim_blanks(line.substr(tilde + 1)));
  }
  return {};
}

}  // namespace

void open_name_list() {
  forget_name_list();
  const std::string path = name_list_path();
  // A path on a drive without a folder says so, as any opening of it does.
  (void)host::spelled_path(path);
  try {
    held_name_list().emplace(path, host::kListTextBytes);
  } catch (const host::RuntimeError&) {
    host::raise_runtime_error("cannot read " + path, host::full_host_path(path), 0);
  }
}

void forget_name_list() {
  held_name_list().reset();
}

std::string find_game_name() {
  std::optional<host::TextLineReader>& held = held_name_list();
  if (!held) {
    host::TextLineReader lines(name_list_path(), host::kListTextBytes);
    return find_game_name_in(lines);
  }
  // Read once: closed on the way out, however the reading ends.
  struct Forget {
    ~Forget() { forget_name_list(); }
  } forget;
  return find_game_name_in(*held);
}

std::string search_player_name(const std::string& typed) {
  const std::string wanted = upper_case(typed);
  SearchSieve sieve(wanted);
  host::TextLineReader lines(name_list_path(), host::kListTextBytes);
  std::string stripped;  // reused for every item: no copy of the list is made
  std::string_view held, line, item;
  for (bool first = true; lines.next_lines(held); first = false) {
    if (first) sieve.learn(held);
    // Lines the sieve passes over hold no offer and no broken item; the others are read here.
    for (;;) {
      held.remove_prefix(sieve.passable(held));
      if (!host::take_text_line(held, line)) break;
      // A blank line holds no item: it is passed over rather than taken for a broken list.
      if (blank_line(line)) continue;
      LineItems items(line);
      while (items.next(item)) {
        std::size_t tilde = item.find('~');
        if (tilde == std::string_view::npos) broken_name_list();
        std::string_view after = item.substr(tilde + 1);
        while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
        const std::string_view name =
            trim_blanks(after.substr(0, std::min(after.size(), kCandidateLength)));
        if (!compared_name_holds(name, wanted, stripped)) continue;
        const std::string candidate = upper_case(name);
        if (!find_player(candidate)) continue;
        term::put_text("`7  Do you mean `%" + candidate + "`$ (Y/N)`7? `4");
        if (term::ask_yes_no() != "Y") continue;
        players().RecipientNumber = players().OtherNumber;
        term::put_text(term::CRLF);
        return candidate;
      }
    }
  }
  term::put_text(term::CRLF);
  return {};
}

void pause_seconds(int n, bool run_tick) {
  const double noted = static_cast<double>(nearest_whole(host::clock().seconds_since_midnight()));
  for (;;) {
    if (run_tick) term::visit_calls().tick_safe_point();
    const double now = host::clock().seconds_since_midnight();
    const double gap = std::fabs(now - noted);
    if (gap >= n) return;
    // Wake when the difference reaches n, or at midnight, where it jumps.
    const double wait = std::min(n - gap, 86400.0 - now);
    host::Millis deadline = host::clock().monotonic() +
                            host::Millis(static_cast<long long>(std::ceil(wait * 1000.0)) + 1);
    if (run_tick) deadline = std::min(deadline, term::visit_calls().next_tick_deadline());
    host::event_loop().wait_until(deadline);
  }
}

}  // namespace gamedata
