// What the door's command line asks for before anything is read: a visit (the board's node
// argument), the help text or the version (a sysop in a shell), or nothing it can run.
//
// An option word is "--" and a name, or "-" and one letter other than N. --help and -h, --version
// and -V are the door's own; --KEY=VALUE words are settings (door/settings.h), read later. Any
// other option word is refused. The node argument follows the board's rule (the two characters
// after the first N); a node argument that rule would misread is refused rather than run as
// another node: a negative node (N-1), more digits than the two that are read (N123 would be node
// 12) and a first N that lies inside an option (--ini=x N1 would be node 0).
#pragma once

#include <string>
#include <vector>

namespace door {

struct CommandLine {
  enum class Action { Visit, Help, Version, Refused };
  Action action = Action::Visit;
  // For Refused: one line for standard error (without its line end), and whether the node log
  // gets it too (a board's mistake, not a sysop's typing in a shell).
  std::string refusal;
  bool log_refusal = false;
};

// The words after the program's name.
CommandLine read_command_line(const std::vector<std::string>& words);

// Whether the words after "check" ask for the check's help (--help or -h).
bool asks_for_help(const std::vector<std::string>& words);

// The exit status of a command line that cannot be run.
inline constexpr int kUsageStatus = 2;

// "vocast 1.0.0": the program and its version.
std::string version_line(const char* program);

// The help texts, for standard output.
extern const char* const kDoorHelp;
extern const char* const kCheckHelp;

}  // namespace door
