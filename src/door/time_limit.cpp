#include "door/time_limit.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "door/ends.h"
#include "door/node_log.h"
#include "door/progress.h"
#include "door/settings.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "term/local_display.h"
#include "term/text_output.h"

namespace door {

namespace {

constexpr host::Millis kTickPeriod{1000};
// A deadline that never comes, far enough from the limits that sums cannot overflow.
constexpr host::Millis kNever{LLONG_MAX / 4};

struct Tick {
  bool declared = false;
  bool held = false;
  bool stopped = false;
  bool remembered = false;  // a tick fell due while it could not run (at most one)
  bool running = false;     // time_tick is under way: further ticks are held
  host::Millis origin{0};
  host::Millis next_due{0};
};

Tick tick;

// The seconds the cap of max_minutes took off the caller's time, handed back at the end.
long long held_back_seconds = 0;

// Notes a tick when one has fallen due; however many have, one is remembered.
void note_due_tick() {
  if (!tick.declared || tick.stopped) return;
  host::Millis now = host::clock().monotonic();
  if (now < tick.next_due) return;
  tick.remembered = true;
  auto periods = (now - tick.origin) / kTickPeriod + 1;
  tick.next_due = tick.origin + periods * kTickPeriod;
}

struct Running {
  Running() { tick.running = true; }
  ~Running() { tick.running = false; }
};

int whole_number(const std::string& line) {
  long long value = gamedata::nearest_whole(gamedata::text_value(host::first_field(line)));
  if (value < INT_MIN || value > INT_MAX) host::raise_runtime_error("Overflow");
  return static_cast<int>(value);
}

// A number as a text file holds it: a sign position, the digits, one blank, CR LF.
std::string number_line(int value) {
  long long v = value;
  return (v < 0 ? "-" : " ") + std::to_string(std::llabs(v)) + " " + term::CRLF;
}

}  // namespace

TimeLeft& time_left() {
  static TimeLeft time;
  return time;
}

std::string time_left_file_name() {
  return "TimeLeft." + std::to_string(visit().NodeNumber);
}

void read_time_left() {
  visit().ProgressMarker = marker::kTimeLeft;
  const std::string name = time_left_file_name();
  const std::string two_lines = "it holds two lines: the caller's minutes and seconds left";
  std::vector<std::string> lines = host::with_fix(
      [&] { return host::read_text_lines(name, host::kSmallTextBytes, host::Extent::OpenLength); },
      [&](const host::RuntimeError& error) {
        return error.os_error != ENOENT
                   ? std::string()
                   : "the main game writes it before it starts the door: start the door from "
                     "the main game, or write it (" +
                         two_lines +
                         "); for a board that writes only its drop file, set time_source = drop "
                         "in vocast.ini";
      });
  if (lines.size() < 2)
    host::raise_runtime_error(name + ": input past end of file", host::full_host_path(name), 0,
                              two_lines);
  TimeLeft time = host::with_fix(
      [&] {
        return TimeLeft{whole_number(lines[0]), whole_number(lines[1])};
      },
      [&](const host::RuntimeError&) { return two_lines; });
  time.seconds -= 2;
  if (time.seconds < 0) {
    time.seconds += 60;
    time.minutes -= 1;
  }
  time_left() = time;
}

namespace {

// The time as read, with the drop file's number taken as seconds where drop_time says so (the
// half minute the drop file's time is given makes no sense then).
TimeLeft in_drop_units(TimeLeft time) {
  if (host_settings().time_source == TimeSource::Drop &&
      host_settings().drop_time == DropTimeUnit::Seconds)
    return TimeLeft{time.minutes / 60, time.minutes % 60};
  return time;
}

long long seconds_of(const TimeLeft& time) {
  return static_cast<long long>(time.minutes) * 60 + time.seconds;
}

}  // namespace

TimeLeft time_given(TimeLeft time) {
  time = in_drop_units(time);
  const int cap = host_settings().max_minutes;
  if (cap > 0 && seconds_of(time) > static_cast<long long>(cap) * 60) time = TimeLeft{cap, 0};
  return time;
}

void take_time_settings() {
  TimeLeft& time = time_left();
  const long long read = seconds_of(in_drop_units(time));
  time = time_given(time);
  held_back_seconds = read - seconds_of(time);
  if (held_back_seconds > 0)
    log_note("the caller's " + std::to_string(read / 60) + " minutes are capped at " +
             std::to_string(host_settings().max_minutes) + " by max_minutes");
}

void write_time_left() {
  visit().ProgressMarker = marker::kTimeWritten;
  TimeLeft time = time_left();
  if (held_back_seconds > 0) {
    const long long total =
        static_cast<long long>(time.minutes) * 60 + time.seconds + held_back_seconds;
    if (total >= 0 && total / 60 <= INT_MAX)
      time = TimeLeft{static_cast<int>(total / 60), static_cast<int>(total % 60)};
  }
  host::write_text_file(time_left_file_name(),
                        number_line(time.minutes) + number_line(time.seconds));
}

std::string time_display_text() {
  char text[kTimeDisplayChars];
  format_time_display(text);
  return std::string(text, kTimeDisplayChars);
}

void format_time_display(char (&text)[kTimeDisplayChars]) {
  const TimeLeft& time = time_left();
  // The minutes, a colon and the seconds (a lone digit after a 0), blanks after, cut at nine.
  char full[32];  // an int takes 11 characters at most: the minutes in the first half
  char* end = std::to_chars(full, full + 16, time.minutes).ptr;
  *end++ = ':';
  char* seconds = end;
  end = std::to_chars(seconds, full + sizeof full, time.seconds).ptr;
  if (end - seconds == 1) {
    seconds[1] = seconds[0];
    seconds[0] = '0';
    ++end;
  }
  const std::size_t length = std::min<std::size_t>(end - full, kTimeDisplayChars);
  std::memcpy(text, full, length);
  std::memset(text + length, ' ', kTimeDisplayChars - length);
}

void time_tick() {
  // The tick can run at a safe point of a long operation: what the door sent before it goes out
  // now rather than at the next wait.
  line::serial_flush();
  TimeLeft& time = time_left();
  time.seconds -= 1;
  if (time.seconds < 0) {
    time.seconds = 59;
    time.minutes -= 1;
  }

  sysop::Console& console = sysop::console();
  int row = console.row();
  int col = console.col();
  console.set_cursor(25, 55);
  console.set_colours(11, 1);
  char text[kTimeDisplayChars];
  format_time_display(text);
  console.write_text(std::string_view(text, kTimeDisplayChars));
  console.set_cursor(row, col);
  console.set_colours(term::ansi_state().ConsoleFg, term::ansi_state().ConsoleBg);

  if (time.minutes < 1) {
    term::put_text(std::string("`%") + term::CRLF + term::CRLF);
    term::put_text(std::string("Your time is up, man!") + term::CRLF);
    note_end(EndCause::TimeUp);
    end_visit();
  }
}

void hold_tick() {
  if (!tick.declared) {
    tick.declared = true;
    tick.origin = host::clock().monotonic();
    tick.next_due = tick.origin + kTickPeriod;
  }
  tick.held = true;
}

void release_tick() {
  tick.held = false;
  tick_safe_point();
}

void stop_tick() {
  tick.stopped = true;
  tick.remembered = false;
}

void tick_safe_point() {
  note_due_tick();
  while (tick.remembered && !tick.held && !tick.running && !tick.stopped) {
    tick.remembered = false;
    {
      Running running;
      time_tick();
    }
    // A tick that fell due while this one ran was held; it runs now.
    note_due_tick();
  }
}

host::Millis next_tick_deadline() {
  if (!tick.declared || tick.stopped || tick.held || tick.running) return kNever;
  if (tick.remembered) return host::clock().monotonic();
  return tick.next_due;
}

void reset_tick() {
  tick = Tick{};
  held_back_seconds = 0;
}

}  // namespace door
