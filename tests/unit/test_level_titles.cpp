#include <gtest/gtest.h>

#include <climits>

#include "gamedata/level_titles.h"

namespace {

TEST(LevelTitles, EachLevelHasItsTitleAndLevelsOutsideTheTableTheNearestEnd) {
  struct Case {
    long long level;
    const char* title;
  };
  const Case cases[] = {
      {1, "Unknown"},    {2, "Newbie"},     {3, "Peasant"},
      {4, "Rabble"},     {5, "Stranger"},   {6, "Wanderer"},
      {7, "Adventurer"}, {8, "Champion"},   {9, "Master"},
      {10, "Hero"},      {11, "Legend"},    {12, "Archetype"},
      {0, "Unknown"},    {-9, "Unknown"},   {LLONG_MIN, "Unknown"},
      {13, "Archetype"}, {99, "Archetype"}, {LLONG_MAX, "Archetype"},
  };
  for (const Case& c : cases) EXPECT_EQ(gamedata::level_title(c.level), c.title) << c.level;
}

}  // namespace
