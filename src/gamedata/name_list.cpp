#include "gamedata/name_list.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "gamedata/player_record.h"
#include "host/clock.h"
#include "host/event_loop.h"
#include "host/record_file.h"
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

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; });
}

// The items of one line: each ends at a comma or at the line end, blanks in front of it are
// skipped, and one that begins with a double quote runs to the next double quote (or the line
// end), whatever stands between that quote and the next comma being dropped.
std::vector<std::string> line_items(std::string_view line) {
  std::vector<std::string> items;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
      std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        items.emplace_back(line.substr(i + 1));
        i = line.size();
      } else {
        items.emplace_back(line.substr(i + 1, close - i - 1));
        i = std::min(line.find(',', close + 1), line.size());
      }
    } else {
      std::size_t comma = std::min(line.find(',', i), line.size());
      items.emplace_back(line.substr(i, comma - i));
      i = comma;
    }
    if (i >= line.size()) return items;
    ++i;  // past the comma
  }
}

// Does not return: the door ends the program.
void broken_name_list() {
  term::put_text(std::string("Error in the NameList.Dat file! Inform Sysop.") + term::CRLF);
  pause_seconds(2);
  term::visit_calls().end_program(term::Gone::NameListBroken);
}

}  // namespace

std::string find_game_name() {
  const std::string& real_name = term::visit_calls().real_name();
  for (const std::string& line : host::read_text_lines(name_list_path(), host::kListTextBytes)) {
    std::size_t tilde = line.find('~');
    if (tilde == std::string::npos || tilde == 0) continue;
    std::string_view own = trim_blanks(std::string_view(line).substr(0, tilde));
    if (same_name(own, real_name)) {
      return std::string(trim_blanks(std::string_view(line).substr(tilde + 1)));
    }
  }
  return {};
}

std::string search_player_name(const std::string& typed) {
  const std::string wanted = upper_case(typed);
  for (const std::string& line : host::read_text_lines(name_list_path(), host::kListTextBytes)) {
    // A blank line holds no item: it is passed over rather than taken for a broken list.
    if (blank_line(line)) continue;
    for (const std::string& item : line_items(line)) {
      std::size_t tilde = item.find('~');
      if (tilde == std::string::npos) broken_name_list();
      std::string_view after = std::string_view(item).substr(tilde + 1);
      while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
      const std::string candidate =
          upper_case(trim_blanks(after.substr(0, std::min(after.size(), kCandidateLength))));
      if (upper_case(term::strip_codes(candidate)).find(wanted) == std::string::npos) continue;
      if (!find_player(candidate)) continue;
      term::put_text("`7  Do you mean `%" + candidate + "`$ (Y/N)`7? `4");
      if (term::ask_yes_no() != "Y") continue;
      players().RecipientNumber = players().OtherNumber;
      term::put_text(term::CRLF);
      return candidate;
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
