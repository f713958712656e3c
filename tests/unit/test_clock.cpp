// The clocks: the real one (local time of day, the date text, monotonic time) and the test clock.
#include <gtest/gtest.h>
#include <time.h>

#include <cctype>
#include <climits>

#include "host/clock.h"

namespace {

using host::Millis;

TEST(RealClock, DateAndTimeOfDayAreLocal) {
  host::Clock& real = host::clock();
  std::string date = real.date_text();
  double seconds = real.seconds_since_midnight();

  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char expected[16];
  strftime(expected, sizeof expected, "%m-%d-%Y", &local);
  ASSERT_EQ(date.size(), 10u) << date;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) EXPECT_TRUE(std::isdigit(date[i])) << date;
  EXPECT_EQ(date[2], '-');
  EXPECT_EQ(date[5], '-');
  EXPECT_EQ(date, expected);  // (fails only if midnight falls between the two reads)

  double expected_seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_GE(seconds, 0.0);
  EXPECT_LT(seconds, 86400.0);
  EXPECT_NEAR(seconds, expected_seconds, 2.0);
}

TEST(RealClock, PollTimeoutReachesTheDeadline) {
  host::Clock& real = host::clock();
  Millis now = real.monotonic();
  EXPECT_GE(real.monotonic(), now);
  EXPECT_EQ(real.poll_timeout_ms(now - Millis(5)), 0);
  // The time left to the deadline at the call: no more than 500 ms, and no less than what was
  // left once it had returned (however long a busy machine kept this thread waiting in between).
  int timeout = real.poll_timeout_ms(now + Millis(500));
  const Millis after = real.monotonic();
  EXPECT_GE(timeout, (now + Millis(500) - after).count());
  EXPECT_LE(timeout, 500);
  EXPECT_EQ(real.poll_timeout_ms(Millis(LLONG_MAX / 4)), INT_MAX);
}

TEST(TestClock, NeverSleepsAndJumpsOnlyForward) {
  host::TestClock test;
  Millis start = test.monotonic();
  EXPECT_EQ(test.poll_timeout_ms(start + Millis(60'000)), 0);
  test.passed(start + Millis(1500));
  EXPECT_EQ(test.monotonic(), start + Millis(1500));
  test.passed(start);
  EXPECT_EQ(test.monotonic(), start + Millis(1500));
}

TEST(TestClock, TimeOfDayFollowsAndWrapsAtMidnight) {
  host::TestClock test;
  EXPECT_DOUBLE_EQ(test.seconds_since_midnight(), 12 * 3600.0);
  test.set_time_of_day(86399.5);
  test.advance(Millis(250));
  EXPECT_DOUBLE_EQ(test.seconds_since_midnight(), 86399.75);
  test.advance(Millis(1000));
  EXPECT_DOUBLE_EQ(test.seconds_since_midnight(), 0.75);
}

TEST(TestClock, SetClockAndBack) {
  host::TestClock test;
  test.set_date("12-31-1999");
  host::set_clock(&test);
  EXPECT_EQ(host::clock().date_text(), "12-31-1999");
  host::set_clock(nullptr);
  EXPECT_NE(&host::clock(), static_cast<host::Clock*>(&test));
}

}  // namespace
