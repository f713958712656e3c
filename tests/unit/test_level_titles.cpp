#include <gtest/gtest.h>

#include <climits>

#include "gamedata/level_titles.h"

namespace {

// Levels past either end of the table, as a record of the main game may hold them, take the
// nearest end's title; the titles themselves are the table's.
TEST(LevelTitles, LevelsOutsideTheTableTakeTheNearestEnd) {
  for (long long level : {0LL, -9LL, LLONG_MIN})
    EXPECT_EQ(gamedata::level_title(level), gamedata::level_title(1)) << level;
  for (long long level : {13LL, 99LL, LLONG_MAX})
    EXPECT_EQ(gamedata::level_title(level), gamedata::level_title(12)) << level;
  EXPECT_NE(gamedata::level_title(1), gamedata::level_title(12));
}

}  // namespace
