// Everything global the door keeps, back to how a run starts: the one list that the unit-test
// fixture and the fuzz targets both reset from.
//
// What it does not reset is the process's own, set once and the same for every visit: the real
// clock, the event loop and the signal handlers it serves, the terminals' first modes (put back
// at exit), the stack range idle_memory knows, the LockedFiles this process holds (each goes
// with its object), the node's lock (held by run_door and released at its end) and the facts of
// the last drop file read (set anew by every read).
#pragma once

#include "castle/castle_menu.h"
#include "door/ends.h"
#include "door/errors.h"
#include "door/game.h"
#include "door/node_log.h"
#include "door/settings.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "line/line_choice.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "term/key_input.h"
#include "term/local_display.h"
#include "term/screen_file.h"

inline void reset_door_state() {
  door::install_visit_calls();
  door::set_game(castle::game());
  door::visit() = door::Visit{};
  door::time_left() = door::TimeLeft{};
  door::host_settings() = door::HostSettings{};
  line::line_choice() = line::LineChoice{};
  line::line_settings() = line::LineSettings{};
  term::ansi_state() = term::AnsiState{};
  term::input_state() = term::InputState{};
  term::forget_screens();
  gamedata::players() = gamedata::Players{};
  castle::castle_visit() = castle::CastleVisit{};
  sysop::console().reset();
  host::clear_drives();
  line::serial_reset();
  door::reset_tick();
  door::reset_node_log();
  door::install_handler(door::ErrorHandler::None);
}
