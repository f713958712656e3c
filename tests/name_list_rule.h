// The name list's rules written out plainly, one line and one item at a time, without regard to
// speed: what the quick looks of gamedata/name_scan.h are held against (unit tests and fuzzing).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/text_output.h"

namespace name_list_rule {

struct Line {
  std::size_t start;  // where the line begins in the text
  std::size_t next;   // where the line after it begins (past its end)
  std::string_view text;
};

// A line ends at its first CR or LF, a CR LF is one end, a last line without an end is a line.
inline std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    std::size_t next = end;
    if (end < text.size()) {
      next = end + 1;
      if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    }
    lines.push_back({i, next, text.substr(i, end - i)});
    i = next;
  }
  return lines;
}

inline std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The search's items: each ends at a comma or the line end, blanks in front are skipped, one that
// begins with a double quote runs to the next one (what follows it up to a comma is dropped).
inline std::vector<std::string_view> items_of(std::string_view line) {
  std::vector<std::string_view> items;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        items.push_back(line.substr(i + 1));
        i = line.size();
      } else {
        items.push_back(line.substr(i + 1, close - i - 1));
        i = std::min(line.find(',', close + 1), line.size());
      }
    } else {
      const std::size_t comma = std::min(line.find(',', i), line.size());
      items.push_back(line.substr(i, comma - i));
      i = comma;
    }
    if (i >= line.size()) return items;
    ++i;
  }
}

// What the search makes of one line for `wanted` (upper case).
enum class Seen { Passed, Offer, Broken };
inline Seen search_sees(std::string_view line, std::string_view wanted) {
  if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; })) return Seen::Passed;
  Seen seen = Seen::Passed;
  for (std::string_view item : items_of(line)) {
    const std::size_t tilde = item.find('~');
    if (tilde == std::string_view::npos) return Seen::Broken;
    std::string_view after = item.substr(tilde + 1);
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    const std::string name = upper(trim(after.substr(0, std::min<std::size_t>(after.size(), 15))));
    if (term::strip_codes(name).find(wanted) != std::string::npos) seen = Seen::Offer;
  }
  return seen;
}

// find_game_name: the character name of the first line whose own name is `real_name`.
inline std::optional<std::string> character_of(std::string_view list, std::string_view real_name) {
  for (const Line& line : lines_of(list)) {
    const std::size_t tilde = line.text.find('~');
    if (tilde == std::string_view::npos || tilde == 0) continue;
    if (upper(trim(line.text.substr(0, tilde))) == upper(real_name))
      return std::string(trim(line.text.substr(tilde + 1)));
  }
  return std::nullopt;
}

}  // namespace name_list_rule
