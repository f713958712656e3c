// The player record: any 240 bytes parsed and built again give the same record byte for byte,
// except the bar at 56 and the blanks at 239-240 that every written record has; a second parse
// gives the same fields.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(fuzz::as_text(data, std::min(size, gamedata::RecordLength)));
  const gamedata::PlayerRecord first = gamedata::parse_record(raw);
  const std::string built = gamedata::build_record(first, first.level);
  fuzz::check(built.size() == gamedata::RecordLength, "a built record is 240 bytes");
  fuzz::check(built[55] == '|', "the bar at 56");
  fuzz::check(built[238] == ' ' && built[239] == ' ', "blanks at 239-240");

  raw.resize(gamedata::RecordLength, ' ');  // a short record reads as if filled with blanks
  for (std::size_t i = 0; i < gamedata::RecordLength; ++i) {
    if (i == 55 || i >= 238) continue;
    if (built[i] != raw[i]) {
      fprintf(stderr, "byte %zu changed\n", i + 1);
      fuzz::check(false, "every other byte kept");
    }
  }

  gamedata::PlayerRecord second = gamedata::parse_record(built);
  fuzz::check(second.flags.size() == 20 && second.flags.back() == '|', "flags end in the bar");
  second.flags.back() = first.flags.back();
  fuzz::check(second == first, "the same fields after a round trip");
  return 0;
}
