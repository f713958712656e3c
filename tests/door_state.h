// Everything global the door keeps, back to how a run starts: the one list that the unit-test
// fixture and the fuzz targets both reset from.
#pragma once

#include "castle/castle_menu.h"
#include "door/ends.h"
#include "door/errors.h"
#include "door/game.h"
#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/console.h"
#include "host/dos_path.h"
#include "line/serial.h"
#include "term/key_input.h"
#include "term/local_display.h"

inline void reset_door_state() {
  door::install_visit_calls();
  door::set_game(castle::game());
  door::visit() = door::Visit{};
  door::time_left() = door::TimeLeft{};
  line::line_settings() = line::LineSettings{};
  term::ansi_state() = term::AnsiState{};
  term::input_state() = term::InputState{};
  gamedata::players() = gamedata::Players{};
  castle::castle_visit() = castle::CastleVisit{};
  host::console().reset();
  host::clear_drives();
  line::serial_reset();
  door::reset_tick();
  door::reset_node_log();
  door::install_handler(door::ErrorHandler::None);
}
