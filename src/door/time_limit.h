// The caller's remaining time and the one-second tick.
#pragma once

#include <cstddef>
#include <string>

#include "host/clock.h"

namespace door {

struct TimeLeft {
  int minutes = 0;
  int seconds = 0;
};

// The caller's remaining time.
TimeLeft& time_left();

void read_time_left();
// The door's own settings on the time: the drop file's time counted in seconds (drop_time), and
// the sysop's cap on a visit (max_minutes). A capped visit hands back, at its end, the time it was
// not given beside the time it did not use.
void take_time_settings();
// What take_time_settings makes of the time `read`, changing nothing (the sysop's check).
TimeLeft time_given(TimeLeft read);
void write_time_left();
// The TimeLeft file's name for the current node.
std::string time_left_file_name();
// The text shown at row 25, columns 55..63 (exactly 9 characters).
inline constexpr std::size_t kTimeDisplayChars = 9;
std::string time_display_text();
// The same text into `text`, without building a string (the tick's every second).
void format_time_display(char (&text)[kTimeDisplayChars]);

// One second passed: counts down, shows the time locally, ends the visit when it is up.
void time_tick();

// The tick's life: declared and held (start-up), released, stopped for good (hang_up).
void hold_tick();
void release_tick();
void stop_tick();
// A safe point: runs the tick when one is due (or remembered) and the tick is not held.
void tick_safe_point();
// When the next tick falls due (monotonic); far in the future when none will.
host::Millis next_tick_deadline();
// Back to "never declared" (tests).
void reset_tick();

}  // namespace door
