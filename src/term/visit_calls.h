// The one way up from the floors below the door. The text terminal and the game data never end
// the program, run the tick or read the door's state themselves: they call through the visit
// calls, which the door installs at start-up (`door::install_visit_calls`), and the door decides
// what each call does. Only the calls marked [[noreturn]] end the program.
#pragma once

#include <string>

#include "host/clock.h"

namespace term {

// Why a floor below the door ends the visit (the door's node log names it).
enum class Gone {
  CarrierLost,     // the caller's line is gone
  Idle,            // the caller pressed no key for too long
  NoCharacter,     // the player file holds no character for the caller
  NameListBroken,  // an item of the name list without "~"
};

class VisitCalls {
 public:
  virtual ~VisitCalls() = default;

  // A safe point: the one-second tick runs here when it is due (and may end the visit).
  virtual void tick_safe_point() = 0;
  // When the next tick falls due (monotonic); the input waits wake for it.
  virtual host::Millis next_tick_deadline() = 0;
  // The carrier test of the input waits and screens: hangs up when the caller is gone.
  virtual void hang_up_if_carrier_lost() = 0;
  // The caller is gone or idle, or has no character: the visit ends without another word.
  [[noreturn]] virtual void hang_up(Gone why) = 0;
  // Ends the program at once.
  [[noreturn]] virtual void end_program(Gone why) = 0;

  // What the visit knows.
  virtual const std::string& data_dir() = 0;
  virtual const std::string& news_file() = 0;
  virtual const std::string& real_name() = 0;
  virtual const std::string& max_forest_fights() = 0;
  virtual const std::string& max_player_fights() = 0;
  virtual bool visit_active() = 0;
  virtual bool player_loaded() = 0;
  // The loaded caller's character name as stored (with its colour codes).
  virtual const std::string& caller_name() = 0;
  // The node this door plays, whose files are its own; -1 when none is known.
  virtual int node_number() { return -1; }
  // Something the sysop should know that the visit goes on without (the door's node log).
  virtual void note(const std::string& text) { (void)text; }
};

// The calls in force; only valid once the door installed them.
VisitCalls& visit_calls();
void set_visit_calls(VisitCalls* calls);

}  // namespace term
