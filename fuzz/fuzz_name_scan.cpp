// The quick looks over NAMELIST.DAT against the plain rules: the search's sieve passes over no
// line that offers a name or holds a broken item, and ends its runs at line starts; the own-name
// look finds the line the rule finds. The text up to the first LF is the name typed (in upper
// case for the search) and the caller's own name; the rest is the name list.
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
