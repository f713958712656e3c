// The door's own per-node settings for a Linux board (the caller's line, telnet, character set,
// where the time comes from, drive letters, the watch socket, the maintenance program, the node
// log). Read from "vocast.ini" in the current folder when it exists, and from options after the
// node argument on the command line.
#pragma once

#include <map>
#include <string>

namespace door {

// Where the caller's time comes from at the start: the TimeLeft file the main game writes, or
// the board's drop file (boards write no TimeLeft file).
enum class TimeSource { TimeLeft, Drop };

// What the drop file's time is counted in: minutes, or seconds (as WWIV writes DOOR32.SYS line 9).
enum class DropTimeUnit { Minutes, Seconds };

struct HostSettings {
  TimeSource time_source = TimeSource::TimeLeft;
  DropTimeUnit drop_time = DropTimeUnit::Minutes;
  int max_minutes = 0;  // the most minutes a visit is given, whatever the board says; 0: no cap
  std::map<char, std::string> drives;   // upper-case drive letter -> folder
  std::string watch_socket;             // empty: the default per node
  std::string event_program;            // empty: DataDir + "EVENT.EXE"
  std::string log_file = "vocast.log";  // the node log; empty: none (log = off)
  bool syslog = false;                  // the node log's lines go to syslog too
  std::string file;                     // the settings file that was read; empty: none
};

HostSettings& host_settings();

// Reads the settings for `node` from vocast.ini (when present) and the options in `tail` after
// the node argument. Applies the drive mapping to the DOS path layer and hands the choice of the
// caller's line (line, telnet, charset, tcp, ttyN) to line::line_choice().
void read_host_settings(int node, const std::string& tail);

}  // namespace door
