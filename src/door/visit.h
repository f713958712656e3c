// The door's global state for one run, set by start-up, the drop file, SETUP.CFG and the time
// limit. Tests reset it with `visit() = Visit{}`.
#pragma once

#include <string>

namespace door {

inline constexpr const char* CRLF = "\r\n";

struct LineSettings {
  int com_port = 0;      // 0: local mode, nothing opened, nothing sent, no carrier
  int irq = 0;           // after serial_open with use_fossil 1: 6484 when the line opened
  int data_bits = 8;     // 7 or 8
  int parity = 0;        // 0 none, 1 odd, 2 even
  int stop_bits = 1;
  long baud = 0;         // 0: leave the line's speed alone
  int flow_control = 0;  // 0 none, 1 XON/XOFF, 2 CTS/RTS, 3 both
  int close_at_exit = 0;
  int use_fossil = 0;
};

struct TimeLeft {
  int minutes = 0;
  int seconds = 0;
};

struct Visit {
  int NodeNumber = 0;
  std::string ProgressMarker;
  bool PlayerLoaded = false;
  bool VisitActive = false;
  std::string CastleDir;
  // From the drop file.
  std::string RealName;
  LineSettings line;
  // From SETUP.CFG.
  std::string NewsFile;
  std::string MaxForestFights;
  std::string MaxPlayerFights;
  std::string DataDir;
  // The caller's remaining time.
  TimeLeft time_left;
};

Visit& visit();

// The caller is remote exactly when com_port is greater than 0.
inline bool remote() { return visit().line.com_port > 0; }

}  // namespace door
