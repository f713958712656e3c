#include "host/clock.h"

#include <time.h>

#include <climits>
#include <cmath>

namespace host {

namespace {

// The operating system's clocks. Only the ordinary calls are used (clock_gettime, localtime_r), so
// a preloaded time library can move or speed up the door's time.
class RealClock : public Clock {
 public:
  Millis monotonic() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Millis(static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
  }

  double seconds_since_midnight() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t whole = ts.tv_sec;
    tm local{};
    localtime_r(&whole, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
  }

  std::string date_text() const override {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%m-%d-%Y", &local);
    return text;
  }
};

RealClock real_clock;
Clock* current = &real_clock;

}  // namespace

int Clock::poll_timeout_ms(Millis deadline) const {
  long long left = (deadline - monotonic()).count();
  if (left <= 0) return 0;
  if (left > INT_MAX) return INT_MAX;
  return static_cast<int>(left);
}

void Clock::passed(Millis) {}

Clock& clock() {
  return *current;
}

void set_clock(Clock* clock) {
  current = clock ? clock : &real_clock;
}

double TestClock::seconds_since_midnight() const {
  // The remainder by whole days, without the maths library (floor is compiled inline): exact
  // for the days around the start a test moves through.
  const double since = day_start_ + now_.count() / 1000.0;
  double seconds = since - 86400.0 * std::floor(since / 86400.0);
  if (seconds < 0) seconds += 86400.0;
  if (seconds >= 86400.0) seconds -= 86400.0;
  return seconds;
}

int TestClock::poll_timeout_ms(Millis) const {
  return 0;
}

void TestClock::passed(Millis deadline) {
  if (deadline > now_) now_ = deadline;
}

}  // namespace host
