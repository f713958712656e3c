// The node log, for the sysop only: one line for every start-up, every end of the program (which
// end and why) and every run-time error (the file, the operating system's reason and the fix in
// plain words). The lines are appended to "vocast.log" in the node folder, or to the file the
// `log` setting names (`off` for none), with O_APPEND and one write per line, so that every node
// can share one file; the file is opened for each line, so that a rotation that renames it loses
// nothing; the same lines go to standard error when that is not the caller's line, and
// to syslog when `syslog = on`. Each line has the time (ISO 8601), the node, the process and the
// caller's real name once the drop file has given it; never anything the caller typed.
//
// Logging never ends or slows a visit: a target that cannot take a line is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/runtime_error.h"

namespace door {

// Why the program ended, as the end line names it.
enum class EndCause {
  Unknown,
  GameEnded,       // the game ended the visit; its own words say how (note_game_end)
  TimeUp,          // the caller's time ran out
  CarrierLost,     // the caller hung up or the line went away
  Idle,            // the caller pressed no key for too long
  Signal,          // the board's SIGHUP or SIGTERM
  NoCharacter,     // the caller has no character of the main game
  Error,           // a run-time error was reported ("ERROR code:")
  RecursiveError,  // a second run-time error while the first was handled
  NameListBroken,  // an item of NAMELIST.DAT without "~"
  LineNotOpened,   // the caller's line did not open (the SYSOP line on the console)
};

// Where the lines go.
struct LogTargets {
  std::string file;  // the log file (relative to the node folder); empty: none
  bool to_stderr = false;
  bool to_syslog = false;
  bool node_known = true;  // false: the command line named no node, and the lines say "node ?"
};

// Sets the targets. Nothing is written before.
void set_log_targets(LogTargets targets);
// No targets, nothing noted (tests).
void reset_node_log();

// The start-up line: the command line as the board gave it (the board's words, not the caller's)
// and the node folder. It is written once start-up knows the caller's line and time (see
// add_to_start and write_start), or before any other line that comes first.
void log_start(std::string_view command);
// Adds "; `text`" to the start line while it is not written yet ("line: ...", "time: ...").
void add_to_start(std::string_view text);
// Writes the start line now, when it is not written yet.
void write_start();
// A file the door made because it was missing, and why that matters: "note: made <full path>
// because it was missing: <why>". `vocast check` finds these lines again (made_files_in_log).
void log_made(const std::string& dos_path, std::string_view why);
// A run-time error and what the handler in force does with it (`outcome`, such as "reported as
// ERROR code:W2").
void log_error(const host::RuntimeError& error, std::string_view outcome);
// Something the door put right by itself ("NAMELIST.DAT ... created holding OAT ~NEA").
void log_note(std::string_view text);
// Notes why the program is about to end; the first cause noted is the one logged. `detail` says
// more in the sysop's words ("John Smith has no line in NAMELIST.DAT"). A second run-time error
// replaces the first as the cause.
void note_end(EndCause cause, std::string detail = {});
// The game's own end of the visit, in its own words ("the caller left the castle (G)").
void note_game_end(std::string text);
// The end line, with the cause noted (Unknown when none was).
void log_end();

// The first run-time error logged, as describe_error gives it; empty when none was.
const std::string& first_logged_error();

// A file that a node log line says the door made: when, and why it matters.
struct MadeFile {
  std::string path;  // the full host path
  std::string time;  // the line's time, ISO 8601
  std::string why;
};
// The files the lines of a node log say the door made, the latest line for each path last.
std::vector<MadeFile> made_files_in_log(std::string_view log_text);

// What a run-time error found: its message, the file as a full path and the operating system's
// reason ("cannot open LINKTO.1: No such file or directory [/srv/bbs/LINKTO.1]").
std::string error_found(const host::RuntimeError& error);
// A run-time error for the sysop, in one line: the message, the file as a full path, the
// operating system's reason and the fix ("cannot open LINKTO.1: No such file or directory
// [/srv/bbs/LINKTO.1]; fix: ...").
std::string describe_error(const host::RuntimeError& error);
// The fix for a folder in which the door's user may not make files (the data folder above all).
std::string folder_write_fix(const std::string& folder);
// The fix for `error`: its own when it carries one, otherwise what the door knows about the file
// it concerns (the link file, the drop file, SETUP.CFG, ...) and the operating system's reason.
std::string fix_for(const host::RuntimeError& error);

}  // namespace door
