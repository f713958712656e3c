// The quick looks over NAMELIST.DAT against the plain rules: the search's sieve passes over no
// line that offers a name or holds a broken item, and ends its runs at line starts; the own-name
// look finds the line the rule finds, and each of its looks for a byte the first 64 bytes with it.
// The text up to the first LF is the name typed (in upper case for the search) and the caller's own
// name; the rest is the name list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "../tests/name_list_rule.h"
#include "fuzz_common.h"
#include "gamedata/name_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::size_t end = std::min(rest.find('\n'), rest.size());
  const std::string name(rest.substr(0, end));
  rest.remove_prefix(std::min(end + 1, rest.size()));
  const std::string list(rest);

  const std::string wanted = name_list_rule::upper(name);
  gamedata::SearchSieve sieve(wanted);
  sieve.learn(list);
  const std::vector<name_list_rule::Line> lines = name_list_rule::lines_of(list);
  std::size_t pos = 0, k = 0;
  while (pos < list.size()) {
    const std::size_t stop = pos + sieve.passable(std::string_view(list).substr(pos));
    fuzz::check(stop <= list.size(), "the run stays within the text");
    for (; k < lines.size() && lines[k].start < stop; ++k) {
      fuzz::check(lines[k].next <= stop, "the run ends at a line start");
      fuzz::check(
          name_list_rule::search_sees(lines[k].text, wanted) == name_list_rule::Seen::Passed,
          "the run holds only lines the search passes over");
    }
    pos = k < lines.size() ? lines[k++].next : stop;
  }

  // Every look for a byte gives the first 64 bytes holding it (here: the name's first byte, as
  // find seeks a letter in either case).
  if (!name.empty()) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    const unsigned char fold = letter ? 0x20 : 0, sought = c | fold;
    std::size_t first = 0;
    while (first + 64 <= list.size() &&
           std::none_of(list.begin() + static_cast<std::ptrdiff_t>(first),
                        list.begin() + static_cast<std::ptrdiff_t>(first + 64),
                        [&](char b) { return (static_cast<unsigned char>(b) | fold) == sought; }))
      first += 64;
    for (const gamedata::ByteSkip skip : gamedata::byte_skips())
      fuzz::check(skip(list, 0, fold, sought) == first, "the look for a byte finds its first step");
  }

  gamedata::OwnNameSieve own(name);
  own.learn(list);
  if (own.usable()) {
    const std::optional<std::string_view> found = own.find(list);
    fuzz::check((found ? std::optional<std::string>(*found) : std::nullopt) ==
                    name_list_rule::character_of(list, name),
                "the own name's line is the rule's");
  }
  return 0;
}
