// Time of day, the date "MM-DD-YYYY" and monotonic time; a test clock that a test moves.
#pragma once

#include <chrono>
#include <string>

namespace host {

using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start.
  virtual Millis monotonic() const = 0;
  // Local time of day in seconds since midnight, with its fraction.
  virtual double seconds_since_midnight() const = 0;
  // Today's date in the ten-character form MM-DD-YYYY.
  virtual std::string date_text() const = 0;
  // How long poll() may sleep to reach `deadline` (monotonic). The real clock sleeps; the test
  // clock never does (it returns 0 and then jumps in passed()).
  virtual int poll_timeout_ms(Millis deadline) const;
  // Called by the event loop after a poll that found nothing ready before `deadline`.
  virtual void passed(Millis deadline);
};

// The clock in force (the real one unless a test set another).
Clock& clock();
// nullptr puts the real clock back.
void set_clock(Clock* clock);

class TestClock : public Clock {
 public:
  Millis monotonic() const override { return now_; }
  double seconds_since_midnight() const override;
  std::string date_text() const override { return date_; }
  int poll_timeout_ms(Millis deadline) const override;
  void passed(Millis deadline) override;

  void advance(Millis by) { now_ += by; }
  void set_time_of_day(double seconds) { day_start_ = seconds - now_.count() / 1000.0; }
  void set_date(std::string date) { date_ = std::move(date); }

 private:
  Millis now_{1'000'000};
  double day_start_ = 12 * 3600.0 - 1000.0;  // noon at the start
  std::string date_ = "03-07-1997";
};

}  // namespace host
