// The door's global state for one run, set by start-up, the drop file and SETUP.CFG. Tests reset
// it with `visit() = Visit{}`. The line's settings are line::line_settings(), the caller's
// remaining time door::time_left().
#pragma once

#include <string>

namespace door {

struct Visit {
  int NodeNumber = 0;
  std::string ProgressMarker;
  bool PlayerLoaded = false;
  bool VisitActive = false;
  std::string CastleDir;
  // From the drop file.
  std::string RealName;
  // From SETUP.CFG.
  std::string NewsFile;
  std::string MaxForestFights;
  std::string MaxPlayerFights;
  std::string DataDir;
};

Visit& visit();

// Puts the door's answers behind term::visit_calls(), for the floors below the door.
void install_visit_calls();

}  // namespace door
