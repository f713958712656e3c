// The level titles: the level field of any record gives one title of the table, the one of its
// level for levels 1 to 12.
#include "fuzz_common.h"
#include "gamedata/level_titles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // As a whole level text, and as the two characters the record holds.
  for (const std::string_view field : {text, text.substr(0, 2)}) {
    const long long level = gamedata::nearest_whole(gamedata::text_value(field));
    const std::string title = gamedata::level_title(level);
    bool in_table = false;
    for (const char* entry : gamedata::LevelTitles) in_table = in_table || title == entry;
    fuzz::check(in_table, "a title of the table");
    if (level >= 1 && level <= 12)
      fuzz::check(title == gamedata::LevelTitles[static_cast<std::size_t>(level - 1)],
                  "the title of the level");
  }
  return 0;
}
