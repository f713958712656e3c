#include "door/ends.h"

#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/signals.h"
#include "line/serial.h"

namespace door {

void end_program() {
  // What was sent last reaches the caller on every end, the line closed or left to the board:
  // a board's relay that stops when the door ends would drop what it has not read yet.
  line::serial_drain();
  throw ProgramEnd{0};
}

namespace {

// The line let go and the program ended, once the caller record is saved.
[[noreturn]] void hang_up_saved() {
  stop_tick();
  if (line::line_settings().com_port > 0 && line::line_settings().close_at_exit > 0)
    line::serial_close();
  end_program();
}

}  // namespace

void end_visit() {
  gamedata::save_caller();
  tick_safe_point();
  // Before anything gave the caller a time (an error while reading the drop file) the counters
  // hold zero; the TimeLeft file then keeps what the main game wrote.
  const TimeLeft& time = time_left();
  if (time.minutes != 0 || time.seconds != 0) write_time_left();
  tick_safe_point();
  // The record was saved above and nothing of it changed since: no second save.
  hang_up_saved();
}

void hang_up() {
  gamedata::save_caller();
  hang_up_saved();
}

void note_caller_gone() {
  note_end(host::hangup_signalled() ? EndCause::Signal : EndCause::CarrierLost);
}

void hang_up_if_carrier_lost() {
  if ((line::remote() || host::hangup_signalled()) && line::serial_carrier_lost()) {
    note_caller_gone();
    hang_up();
  }
}

}  // namespace door
