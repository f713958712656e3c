#include "door/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "door/drop_file.h"
#include "door/file_system.h"
#include "door/node_log.h"
#include "door/settings.h"
#include "door/setup.h"
#include "door/startup.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/name_list.h"
#include "gamedata/player_record.h"
#include "gamedata/transfer_journal.h"
#include "host/clock.h"
#include "host/dos_path.h"
#include "host/durable_file.h"
#include "host/record_file.h"
#include "line/line_choice.h"
#include "line/serial.h"

namespace door {

namespace {

namespace fs = std::filesystem;

// What the items have learnt so far, for the items after them.
struct CheckState {
  int node = 0;
  std::string tail;
  bool drop_read = false;       // RealName and the line settings are known
  bool data_dir_known = false;  // DataDir is what a visit would take
  std::string character;        // the caller's character name from NAMELIST.DAT
  bool character_found = false;
  std::string drop_file;  // the drop file's host path, once read
};

using Item = void (*)(CheckReport&, CheckState&);

// Whether a line holds the whole number `value` alone, with blanks around it.
bool number_text_is(const std::string& line, long value) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const std::size_t last = line.find_last_not_of(" \t");
  const std::string digits = line.substr(first, last - first + 1);
  return digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10 &&
         std::stol(digits) == value;
}

// The host path of a DOS path, or nothing when its drive has no setting.
std::optional<std::string> host_file(const std::string& dos_path) {
  try {
    return host::host_path(dos_path);
  } catch (const host::RuntimeError&) {
    return std::nullopt;
  }
}

bool exists(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0;
}

bool older(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// 0 when this process may do `mode` (R_OK, W_OK, X_OK) with the file, otherwise the reason.
int access_error(const std::string& host_path, int mode) {
  return faccessat(AT_FDCWD, host_path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

std::string uid_text() {
  return "uid " + std::to_string(geteuid());
}

std::string node_file_suffix(int node) {
  return node == 0 ? "CFG" : std::to_string(node);
}

std::string data_folder_dos() {
  return visit().DataDir.empty() ? std::string(".") : visit().DataDir;
}

// Runs `body`; a run-time error in it becomes a problem of `item`. True when it ran through.
template <typename Body>
bool reading(CheckReport& report, const std::string& item, Body body) {
  try {
    body();
    return true;
  } catch (const host::RuntimeError& error) {
    report.problem(item, error);
  } catch (const std::exception& error) {
    report.problem(item, host::RuntimeError(error.what()));
  }
  return false;
}

// A file that a visit writes: a problem when this user may not.
void must_be_writable(CheckReport& report, const std::string& item, const std::string& host_path,
                      const std::string& why) {
  if (const int error = access_error(host_path, W_OK); error != 0)
    report.problem(item,
                   host::full_host_path(host_path) + " cannot be written (" + std::strerror(error) +
                       "): " + why,
                   "let the user the door runs as (" + uid_text() + ") write it");
}

// --- The items, in the order a visit reads ----------------------------------------------------

void check_settings(CheckReport& report, CheckState& state) {
  reading(report, "settings", [&] {
    read_host_settings(state.node, state.tail);
    const std::string& file = host_settings().file;
    report.ok("settings", file.empty() ? "no vocast.ini: every setting has its default"
                                       : host::full_host_path(file) + " read");
  });
}

// A check or a visit run as root in a folder that the board's user owns: the files a visit makes
// or replaces would be root's. Said, never changed.
void check_user(CheckReport& report, CheckState&) {
  if (geteuid() != 0) return;
  const std::string owner = folder_owned_by_another(".");
  if (owner.empty()) return;
  report.note("user",
              "running as root in " + host::current_folder() + ", which " + owner +
                  " owns: the files a visit as root makes or replaces (TheDate.Dat, Invent, "
                  "the TimeLeft file, the node log) are root's, and " +
                  owner + " cannot write them afterwards",
              "run the check and the door as the board's user, " + owner);
}

// The full host path a link file's line 1 names; nothing when it names no path this host has.
std::optional<std::string> named_drop_file(const std::string& line_1) {
  try {
    return host::full_host_path(host::host_path(line_1));
  } catch (const host::RuntimeError&) {
    return std::nullopt;
  }
}

// Another node's link file in the node folder that names the same drop file: the caller of one
// node would play in the character of the other's.
void check_shared_drop_file(CheckReport& report, const std::string& link,
                            const std::string& line_1) {
  const std::optional<std::string> own = named_drop_file(line_1);
  if (!own) return;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(".", error)) {
    const std::string name = entry.path().filename().string();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!upper.starts_with("LINKTO.") || name == link || !entry.is_regular_file(error)) continue;
    try {
      const std::vector<std::string> lines = host::read_text_lines(name, host::kSmallTextBytes);
      if (lines.empty() || named_drop_file(lines.front()) != own) continue;
    } catch (const std::exception&) {
      continue;  // that node's own check says what is wrong with it
    }
    report.problem("link file",
                   link + " and " + name + " both name the drop file " + *own +
                       ": the caller of one node would play in the other node's caller's "
                       "character",
                   "give each node's link file the path the board writes that node's drop file "
                   "to (a link file copied from another node's still names that node's)");
  }
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 128;
}

// The drop file's values that no caller has: a position of the link file that points at another
// field (a speed on the port's line, a flag on the name's), or a board that writes something else
// than this door reads there (seconds for minutes).
void note_odd_values(CheckReport& report, const std::string& link) {
  const line::LineSettings& line = line::line_settings();
  const std::string& name = visit().RealName;
  if (!name.empty() && (name.size() < 2 || std::none_of(name.begin(), name.end(), is_letter)))
    report.note("drop file", "the caller's name \"" + name + "\" is no one's name",
                "line 2 of " + link + " must give the line and columns of the caller's real name");
  static constexpr long kSpeeds[] = {300, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400};
  const int port = line.com_port;
  if (!line::line_chosen_by_settings() &&
      (port > 1023 || std::find(std::begin(kSpeeds), std::end(kSpeeds), port) != std::end(kSpeeds)))
    report.note("drop file",
                "port " + std::to_string(port) +
                    " is no socket descriptor or serial port a board gives (it looks like a speed)",
                "line 3 of " + link + " must give the line and columns of the port (for " +
                    "DOOR32.SYS the socket handle, line 2)");
  if (host_settings().time_source != TimeSource::Drop) return;
  const int minutes = time_given(time_left()).minutes;
  if (minutes <= 0)
    report.note(
        "drop file",
        std::to_string(minutes) + " minutes: with time_source = drop the visit ends at once",
        "line 4 of " + link + " must give the line and columns of the caller's minutes");
  else if (minutes > 24 * 60)
    report.note("drop file",
                std::to_string(minutes) +
                    " minutes is more than a day, a time no caller has: the board may write "
                    "seconds there (WWIV writes seconds on DOOR32.SYS line 9)",
                "point line 4 of " + link +
                    " at a line that holds minutes (with WWIV, DOOR.SYS line 19, which it writes "
                    "beside DOOR32.SYS), or use time_source = timeleft");
}

// The drop file's line of what it holds, as a visit reads it.
std::string drop_file_found(const std::string& link, const std::string& link_line_12) {
  const line::LineSettings& line = line::line_settings();
  const DropFileFacts& facts = drop_file_facts();
  std::string port = "port " + std::to_string(line.com_port);
  if (line::line_chosen_by_settings())
    port += " (not used: the settings choose the caller's line)";
  else if (line.com_port <= 0)
    port += " (a local log-on)";
  std::string speed = "speed " + std::to_string(facts.speed);
  if (line.baud != facts.speed) {
    if (line.use_fossil == 1)
      speed += " (taken as " + std::to_string(line.baud) + ": line 12 of " + link + " is " +
               link_line_12 +
               ", which keeps to the standard speeds up to 38400; only a serial device is set to "
               "a speed, a socket has none)";
    else
      speed += " (not set: line 10 of " + link + " keeps the speed the board set)";
  }
  std::string time = std::to_string(time_left().minutes) + " minutes";
  if (host_settings().time_source == TimeSource::Drop) {
    const TimeLeft given = time_given(time_left());
    if (host_settings().drop_time == DropTimeUnit::Seconds)
      time = std::to_string(time_left().minutes) + " seconds (drop_time = seconds)";
    if (given.minutes * 60 + given.seconds != time_left().minutes * 60 ||
        host_settings().drop_time == DropTimeUnit::Seconds)
      time += ", given " + std::to_string(given.minutes) + " minutes" +
              (host_settings().max_minutes > 0 && given.minutes == host_settings().max_minutes
                   ? " (max_minutes)"
                   : "");
  }
  std::string text =
      facts.opened + ": caller \"" + visit().RealName + "\", " + port + ", " + time + ", " + speed;
  if (facts.node)
    text += ", node " + std::to_string(*facts.node) + " (its line " +
            std::to_string(facts.node_line) + ")";
  return text;
}

// The link file and the drop file are read together, as a visit reads them; an error names the
// file it is about, and the item of that file reports it.
void check_link_and_drop_files(CheckReport& report, CheckState& state) {
  const std::string link = link_file_name(state.node);
  std::optional<host::RuntimeError> failed;
  try {
    read_link_and_drop_files();
  } catch (const host::RuntimeError& error) {
    failed = error;
  }
  if (failed && !failed->file.empty() && failed->file == host::full_host_path(link)) {
    report.problem("link file", *failed);  // with the fix a visit's log line gives
    return;
  }
  std::vector<std::string> link_lines;
  if (!reading(report, "link file",
               [&] { link_lines = host::read_text_lines(link, host::kSmallTextBytes); }))
    return;
  report.ok("link file", host::full_host_path(link) + " names the drop file " + link_lines.front());
  check_shared_drop_file(report, link, link_lines.front());
  if (failed) {
    // Boards write the drop file when a caller starts the door (and some remove it after): in a
    // folder that is there, a missing one is what a check between calls finds.
    const std::optional<std::string> named = named_drop_file(link_lines.front());
    if (named && failed->os_error == ENOENT && failed->file == *named &&
        host::is_folder(fs::path(*named).parent_path().string())) {
      report.note("drop file",
                  *named +
                      " is not there now: written by the board for each call, so a check "
                      "between calls cannot read the caller's values",
                  "nothing, if the board writes it there (run the check again during a call to "
                  "see them); otherwise put the path the board writes its drop file to on line 1 "
                  "of " +
                      link);
      return;
    }
    report.problem("drop file", *failed);
    return;
  }
  const std::string found = drop_file_found(link, link_lines.size() >= 12 ? link_lines[11] : "");
  if (visit().RealName.empty())
    report.problem("drop file", found + ": no name",
                   "line 2 of " + link + " must give the line and columns of the caller's name");
  else
    report.ok("drop file", found);
  const DropFileFacts& facts = drop_file_facts();
  for (const std::string& other : facts.other_cases)
    report.note("drop file",
                "its folder holds " + host::full_host_path(other) +
                    " as well, whose name differs " +
                    "only in letter case: a visit reads the newer, " + facts.opened,
                "remove the stale one, so that only the board's drop file is there");
  note_odd_values(report, link);
  state.drop_read = true;
  state.drop_file = facts.opened;
}

// Which line the visit would take for the caller, and whether it can be had. The check opens no
// line: a serial device opened and closed again could hang up a caller on it, a TCP connection
// would be a call to the board.
void check_callers_line(CheckReport& report, CheckState& state) {
  const line::LineChoice& choice = line::line_choice();
  const std::string item = "caller's line";
  if (choice.kind == line::LineKind::Stdio) {
    report.ok(item, line::line_description(0) + ": the board connects the caller there");
    return;
  }
  if (choice.kind == line::LineKind::Tcp) {
    if (choice.tcp_port <= 0)
      report.problem(item,
                     line::line_description(0) +
                         ", but no port is set: a visit would stop with the line's error",
                     "set tcp_port = the port the board offers in vocast.ini, or pass --tcp=PORT");
    else
      report.ok(item, line::line_description(0) +
                          ", made when the visit starts (not tried here: it would be a call)");
    return;
  }
  if (!state.drop_read) return;
  const int port = line::line_settings().com_port;
  if (port <= 0) {
    report.ok(item, "none: a local log-on (port " + std::to_string(port) +
                        "), played on the node's console alone");
    return;
  }
  if (line::inherited_socket(port)) {
    report.ok(item, "an inherited socket, descriptor " + std::to_string(port));
    return;
  }
  // DOOR32.SYS gives a socket handle unless its line 1 (the kind of line) says serial.
  bool serial = choice.kind == line::LineKind::Tty || choice.tty_devices.contains(port);
  if (choice.kind == line::LineKind::Auto && !serial) {
    const DropFormat* format = drop_format_of(state.drop_file);
    serial = !format || !format->socket_handle;
    if (!serial) {
      try {
        const std::vector<std::string> lines =
            host::read_text_lines(state.drop_file, host::kSmallTextBytes);
        serial = !lines.empty() && number_text_is(lines.front(), 1);
      } catch (const std::exception&) {
      }
    }
  }
  if (!serial) {
    report.note(item,
                "an inherited socket, descriptor " + std::to_string(port) +
                    ", which the board passes to the door when it starts it for a caller; a "
                    "door started by hand has none, and ends with the line's error",
                "nothing for a visit from the board; to try the node by hand, see \"Trying a "
                "node by hand\" in docs/sysop.md");
    return;
  }
  const std::string device = line::tty_device(port);
  struct stat st;
  int error = stat(device.c_str(), &st) != 0 ? errno : !S_ISCHR(st.st_mode) ? ENOTTY : 0;
  if (error == 0) error = access_error(device, R_OK | W_OK);
  const std::string what = "the serial device " + device + " (port " + std::to_string(port) + ")";
  if (error != 0)
    report.problem(item, what + " cannot be opened: " + std::strerror(error),
                   "name the port's device with tty" + std::to_string(port) +
                       " = in vocast.ini, let the user the door runs as (" + uid_text() +
                       ") read and write it (the dialout group), or choose the line with line =");
  else
    report.ok(item, what + " (not opened here: that could hang up a caller on it)");
}

void check_setup(CheckReport& report, CheckState& state) {
  const std::string name = setup_file_name(state.node);
  const std::optional<std::string> path = host_file(name);
  if (path && !exists(*path)) {
    visit().DataDir.clear();
    state.data_dir_known = true;
    report.note("SETUP file",
                host::full_host_path(*path) +
                    " not found: a visit creates it empty, and the data folder "
                    "is then the node folder",
                "copy the main game's SETUP.CFG here as " + name);
    return;
  }
  reading(report, "SETUP file", [&] {
    read_setup();
    state.data_dir_known = true;
    const std::size_t records =
        host::RecordFile(name, 80, host::RecordFile::Mode::Read).record_count();
    const std::string found = host::full_host_path(*path) + ": news file \"" + visit().NewsFile +
                              "\", forest fights " + visit().MaxForestFights + ", player fights " +
                              visit().MaxPlayerFights + ", data folder \"" + visit().DataDir + "\"";
    if (records < 5)
      report.note("SETUP file", found + "; only " + std::to_string(records) + " of 5 records",
                  "the missing records count as empty: copy the main game's SETUP.CFG");
    else
      report.ok("SETUP file", found);
  });
}

void check_data_folder(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string& dos = visit().DataDir;
  const std::string setup = "record 5 of SETUP." + node_file_suffix(state.node);
  reading(report, "data folder", [&] {
    const std::string path = host::host_path(data_folder_dos());
    const bool unslashed = !dos.empty() && dos.back() != '/' && dos.back() != '\\';
    if (unslashed &&
        (host::file_readable(dos + "PLAYERS.DAT") || host::file_readable(dos + "NAMELIST.DAT"))) {
      report.note("data folder",
                  setup + " is \"" + dos + "\", which does not end in a slash: the game's " +
                      "files are those named " + dos + "PLAYERS.DAT and so on",
                  "if the main game's folder is meant, end " + setup + " with / (or \\)");
    } else if (unslashed) {
      report.problem("data folder",
                     setup + " is \"" + dos + "\", which does not end in a slash: file names " +
                         "are put right after it (" + dos + "PLAYERS.DAT)",
                     "end " + setup + " with / (or \\)");
    } else if (!host::is_folder(path)) {
      report.problem("data folder", host::full_host_path(path) + " (" + setup + ") does not exist",
                     "put the main game's folder in " + setup + ", ending in a slash");
    } else if (const int error = access_error(path, W_OK | X_OK); error != 0) {
      report.problem("data folder",
                     host::full_host_path(path) + ": new files cannot be made there (" +
                         std::strerror(error) +
                         "); a visit makes TheDate.Dat, Invent, MAIL and news files there",
                     folder_write_fix(host::full_host_path(path)));
    } else {
      report.ok("data folder", host::full_host_path(path) + " (" + setup + ")");
    }
    // A game folder every user may write in lets anyone put a link of their own where the door
    // writes a file (the door refuses to write through it, and the visit ends with an error).
    const std::string node_folder = host::full_host_path(".");
    for (const std::string& folder : {path, std::string(".")}) {
      struct stat st {};
      if (folder == "." && host::full_host_path(path) == node_folder) continue;
      if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH)) {
        report.note("game folder", host::full_host_path(folder) + " can be written by every user",
                    "chmod o-w " + host::full_host_path(folder));
      }
    }
  });
}

void check_time_left(CheckReport& report, CheckState& state) {
  const std::string name = time_left_file_name();
  reading(report, "TimeLeft file", [&] {
    const std::string path = host::host_path(name);
    if (host_settings().time_source == TimeSource::Drop) {
      // Not read: the time is the drop file's. Written at the end, so it must be writable.
      report.ok("TimeLeft file", "time_source = drop: the time comes from the drop file; " +
                                     host::full_host_path(name) + " is written at the end");
      const std::string folder = std::filesystem::path(host::full_host_path(name)).parent_path();
      if (exists(path))
        must_be_writable(report, "TimeLeft file", path, "a visit writes the time left into it");
      else
        must_be_writable(report, "TimeLeft file", folder, "a visit makes the TimeLeft file there");
      return;
    }
    read_time_left();
    const TimeLeft& time = time_left();
    const std::string found = host::full_host_path(name) + ": " + std::to_string(time.minutes) +
                              " minutes " + std::to_string(time.seconds) +
                              " seconds after the start";
    if (time.minutes > 24 * 60)
      report.note("TimeLeft file", found + ", more than a day: a time no caller has",
                  "the program that writes it must write minutes on its first line");
    else
      report.ok("TimeLeft file", found);
    must_be_writable(report, "TimeLeft file", path,
                     "a visit writes the time left into it at the end");
    // A board that writes only its drop file leaves the TimeLeft file of an earlier visit.
    struct stat time_file, drop;
    if (!state.drop_file.empty() && stat(path.c_str(), &time_file) == 0 &&
        stat(state.drop_file.c_str(), &drop) == 0 && older(time_file.st_mtim, drop.st_mtim))
      report.note("TimeLeft file",
                  host::full_host_path(name) + " is older than the drop file " +
                      host::full_host_path(state.drop_file) +
                      ": the caller would get the time an earlier visit left",
                  "if the board writes only its drop file, set time_source = drop in vocast.ini");
  });
}

void check_name_list(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string name = visit().DataDir + "NAMELIST.DAT";
  reading(report, "NAMELIST.DAT", [&] {
    const std::string path = host::host_path(name);
    if (!exists(path)) {
      report.problem("NAMELIST.DAT",
                     host::full_host_path(path) +
                         " not found: a visit creates it holding only \"OAT ~NEA\", "
                         "so the caller has no character",
                     "copy the main game's NAMELIST.DAT into the data folder");
      return;
    }
    if (!state.drop_read) {
      report.note("NAMELIST.DAT", host::full_host_path(path) +
                                      " found; whose name to look for comes from "
                                      "the drop file");
      return;
    }
    state.character = gamedata::find_game_name();
    if (state.character.empty()) {
      if (host::read_from_or_empty(path, 0, 64) == "OAT ~NEA\r\n") {
        report.problem("NAMELIST.DAT",
                       host::full_host_path(path) +
                           " holds only \"OAT ~NEA\", what a visit makes when the file is "
                           "missing: no caller has a character",
                       "copy the main game's NAMELIST.DAT into the data folder");
        return;
      }
      report.problem("NAMELIST.DAT",
                     host::full_host_path(path) + " has no line for \"" + visit().RealName + "\"",
                     "the caller plays the main game once (it adds the line), or line 2 of " +
                         link_file_name(state.node) + " must point at the caller's real name");
      return;
    }
    report.ok("NAMELIST.DAT", host::full_host_path(path) + ": \"" + visit().RealName + "\" plays " +
                                  state.character);
  });
}

void check_player_file(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string name = visit().DataDir + "PLAYERS.DAT";
  reading(report, "PLAYERS.DAT", [&] {
    const std::string path = host::host_path(name);
    if (!exists(path)) {
      report.problem("PLAYERS.DAT", host::full_host_path(path) + " not found",
                     "copy the main game's PLAYERS.DAT into the data folder");
      return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size % static_cast<off_t>(gamedata::RecordLength) != 0)
      report.note("PLAYERS.DAT",
                  host::full_host_path(path) + " is " + std::to_string(st.st_size) +
                      " bytes, not a whole number of " + std::to_string(gamedata::RecordLength) +
                      "-byte records: its last " +
                      std::to_string(st.st_size % static_cast<off_t>(gamedata::RecordLength)) +
                      " bytes are no character (a copy cut short, or another file)",
                  "copy the main game's PLAYERS.DAT again, whole");
    if (state.character.empty()) {
      const std::size_t records =
          host::RecordFile(name, gamedata::RecordLength, host::RecordFile::Mode::Read)
              .record_count();
      const std::string found =
          host::full_host_path(path) + ": " + std::to_string(records) + " records";
      if (records == 0)
        report.note("PLAYERS.DAT", found + ": no caller has a character",
                    "copy the main game's PLAYERS.DAT into the data folder");
      else
        report.ok("PLAYERS.DAT", found);
    } else if (!gamedata::find_player(state.character)) {
      report.problem("PLAYERS.DAT",
                     host::full_host_path(path) + " has no character named " + state.character +
                         " (NAMELIST.DAT names it for \"" + visit().RealName + "\")",
                     "the caller makes a new character in the main game, or the line for \"" +
                         visit().RealName + "\" in NAMELIST.DAT must name the character");
      return;
    } else {
      state.character_found = true;
      report.ok("PLAYERS.DAT", host::full_host_path(path) + ": " + state.character + " is record " +
                                   std::to_string(gamedata::players().OtherNumber) + ", level " +
                                   gamedata::players().OtherPlayer.level);
    }
    must_be_writable(report, "PLAYERS.DAT", path, "a visit saves the character into it at once");
  });
}

// The caller's Invent file, which a visit opens (and makes when missing) before the welcome screen.
void check_inventory(CheckReport& report, CheckState& state) {
  if (!state.character_found) return;
  const std::string name =
      visit().DataDir + "Invent." + std::to_string(gamedata::players().OtherNumber);
  reading(report, "Invent file", [&] {
    const std::string path = host::host_path(name);
    if (!exists(path)) {
      report.ok("Invent file",
                host::full_host_path(path) + " not found: the caller's first visit makes it");
    } else if (host::is_folder(path)) {
      report.problem("Invent file", host::full_host_path(path) + " is a folder",
                     "move the folder away: a visit opens a file of that name");
    } else {
      report.ok("Invent file", host::full_host_path(path));
      must_be_writable(report, "Invent file", path, "a visit opens it for writing");
    }
  });
}

void check_the_date(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string name = visit().DataDir + "TheDate.Dat";
  reading(report, "TheDate.Dat", [&] {
    const std::string path = host::host_path(name);
    if (!exists(path)) {
      report.note("TheDate.Dat", host::full_host_path(path) +
                                     " not found: the first visit makes it and runs the daily "
                                     "maintenance");
      return;
    }
    const std::string stored = first_field_of(name);
    const std::string today = host::clock().date_text();
    report.ok("TheDate.Dat",
              host::full_host_path(path) + ": " +
                  (stored == today
                       ? "today's date " + today + ": the maintenance has run"
                       : "\"" + stored + "\": the next visit runs the daily maintenance first"));
    must_be_writable(report, "TheDate.Dat", path, "a visit writes today's date into it");
  });
}

// The node log's lines, the last megabyte of it; empty when there is none.
std::string node_log_text() {
  const std::string& file = host_settings().log_file;
  struct stat st;
  if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  constexpr off_t kTail = 1 << 20;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text(static_cast<std::size_t>(std::min(st.st_size, kTail)), '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), std::max<off_t>(0, st.st_size - kTail));
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// Why the maintenance program cannot be started, from its first bytes: a script without "#!", or
// one whose interpreter is not there; empty when it can.
std::string cannot_start(const std::string& program) {
  std::string head;
  try {
    head = host::read_from_or_empty(program, 0, 256);
  } catch (const std::exception&) {
    return {};
  }
  if (head.starts_with("\x7f"
                       "ELF"))
    return {};
  if (!head.starts_with("#!"))
    return "it has no #! line and is no Linux program, so it cannot be started (Exec format "
           "error)";
  std::string line = head.substr(2, head.find('\n') - 2);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "its #! line names no interpreter";
  line = line.substr(first, line.find_first_of(" \t\r", first) - first);
  if (const int error = access_error(line, X_OK); error != 0)
    return "its #! line names " + line + ", which cannot be run (" + std::strerror(error) + ")";
  return {};
}

void check_maintenance_program(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string item = "daily maintenance";
  const std::string program = maintenance_program();
  const std::string fix =
      "put the main game's maintenance there as an executable EVENT.EXE, or name it with event = "
      "in vocast.ini";
  if (program.empty()) {
    report.note(item,
                visit().DataDir + "EVENT.EXE: its drive has no drive_ setting, so the daily " +
                    "maintenance is not run",
                fix);
    return;
  }
  const std::string path = host::full_host_path(program);
  if (!exists(program)) {
    report.note(item, path + " not found: the daily maintenance is not run", fix);
    return;
  }
  if (const int error = access_error(program, X_OK); error != 0 || host::is_folder(program)) {
    report.note(item,
                path + " cannot be run (" + std::strerror(error != 0 ? error : EISDIR) +
                    "): the daily maintenance is not run",
                "make it executable (chmod +x) for the user the door runs as (" + uid_text() +
                    "), or name the program with event = in vocast.ini");
    return;
  }
  if (const std::string why = cannot_start(program); !why.empty()) {
    report.note(item, path + ": " + why + ": the daily maintenance is not run",
                "give it a #! line naming its interpreter (#!/bin/sh), or name the real program "
                "with event = in vocast.ini");
    return;
  }
  // How it ended the last time a visit ran it, as the node log says.
  const std::string text = node_log_text();
  const std::string said = std::string(kMaintenanceLogText) + path + " ";
  std::string last, when;
  for (std::size_t at = text.find(said); at != std::string::npos;
       at = text.find(said, at + said.size())) {
    const std::size_t begin = text.rfind('\n', at);
    const std::size_t line_start = begin == std::string::npos ? 0 : begin + 1;
    const std::size_t end = text.find('\n', at);
    last = text.substr(at + said.size(), end == std::string::npos ? end : end - at - said.size());
    when = text.substr(line_start, text.find(' ', line_start) - line_start);
  }
  if (!last.empty() && last != "exited with status 0")
    report.note(item, path + " runs once a day; the last run, " + when + ", " + last,
                "run it by hand as the user the door runs as to see why");
  else
    report.ok(item, path + " runs once a day" +
                        (last.empty() ? std::string() : "; the last run, " + when + ", " + last));
}

// The files a visit made because they were missing, as the node log says, where they are still
// there: a placeholder that hides the cause (an empty SETUP file or PLAYERS.DAT, NAMELIST.DAT
// holding "OAT ~NEA"). A caller's first Invent file is no news.
void check_made_files(CheckReport& report, CheckState&) {
  for (const MadeFile& made : made_files_in_log(node_log_text())) {
    if (!exists(made.path) || fs::path(made.path).filename().string().starts_with("Invent."))
      continue;
    report.note("made by a visit", made.path + ": made by a visit on " + made.time +
                                       " because it was missing: " + made.why);
  }
}

// Bank transfer journals left in the data folder, which a visit's start finishes.
void check_bank_journals(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string item = "bank transfers";
  reading(report, item, [&] {
    bool left = false;
    // Once the journals' folder holds the data folder's mark, a start looks there alone: a
    // journal elsewhere (an earlier version's, run on the board since) waits for the mark to go.
    const std::string journals = gamedata::journal_folder();
    const bool marked = gamedata::data_folder_checked();
    for (const std::string& path : gamedata::journal_files()) {
      const std::string bytes = host::read_from_or_empty(path, 0, host::kSmallTextBytes);
      const std::string file = host::full_host_path(path);
      const bool looked_at =
          !marked || std::filesystem::path(path).parent_path().string() == journals;
      if (const auto entry = gamedata::decode_transfer(bytes)) {
        report.note(item,
                    file + " holds a transfer from " + entry->sender.name + " to " +
                        entry->recipient.name + " not yet finished (a node is making it, or " +
                        "stopped during it)",
                    looked_at ? "nothing: the next start of a door on any node finishes it"
                              : "remove " + host::full_host_path(journals) + "/" +
                                    std::string(gamedata::kDataFolderChecked) +
                                    ": the next start of a door on any node then looks in the "
                                    "data folder too and finishes it");
      } else if (!gamedata::begins_as_journal(bytes)) {
        report.note(item,
                    file + " is not a transfer journal of the door's: that node's bank " +
                        "makes no transfers while it is there",
                    "move the file out of the data folder");
      } else {
        continue;  // empty, or cut short before anything changed: a start removes it
      }
      left = true;
    }
    if (!left) report.ok(item, "no unfinished transfer");
  });
}

void check_castle_folder(CheckReport& report, CheckState&) {
  reading(report, "vocast.cfg", [&] {
    read_castle_dir();
    report.ok("vocast.cfg", host::full_host_path("vocast.cfg") + ": the screens lie in \"" +
                                visit().DataDir + visit().CastleDir + "\"");
  });
}

void check_screens(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string folder = visit().DataDir + visit().CastleDir;
  reading(report, "screens", [&] {
    std::string missing;
    for (const char* screen : game().screen_files) {
      if (host::file_readable(folder + screen)) continue;
      missing += missing.empty() ? "" : ", ";
      missing += screen;
    }
    const std::string where = host::full_host_path(folder.empty() ? "." : folder);
    if (missing.empty())
      report.ok("screens", "all " + std::to_string(game().screen_files.size()) + " in " + where);
    else
      report.problem("screens", "missing or unreadable in " + where + ": " + missing,
                     "copy the castle's screens (the screens folder of the distribution) there");
  });
}

void check_locks(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::optional<std::string> path = host_file(visit().DataDir + "PLAYERS.DAT");
  if (!path || !exists(*path)) return;
  // Asks whether a record lock could be placed, without placing it.
  const int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;  // PLAYERS.DAT's own item says why
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;  // and here too: no plain file
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = static_cast<off_t>(gamedata::RecordLength);
  const int error = fcntl(fd, F_GETLK, &lock) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0)
    report.problem("record locks",
                   host::full_host_path(*path) + ": the file system gives no record locks (" +
                       std::strerror(error) + ")",
                   "keep the game on a file system with POSIX record locks (for NFS, mount "
                   "without nolock and run the lock service)");
  else
    report.ok("record locks", "POSIX record locks work on " + host::full_host_path(*path));
}

// What the mount's type names, in the sysop's words.
std::string file_system_text(const door::FolderFileSystem& found) {
  const door::Mount& mount = found.mount;
  std::string text = mount.type.empty() ? std::string("an unknown file system") : mount.type;
  if (found.kind != door::FileSystemKind::Local && !mount.source.empty())
    text += " (" + mount.source + " mounted at " + mount.point + ")";
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The file system of the data folder. A local one is the common case: every node runs on this
// host. On a network file system the nodes of several hosts meet through its record locks, which
// keep the files whole only when the locks reach the server and no client cache serves what a
// lock does not cover: what of that this host can see is named, what is missing is a problem,
// and a short lock and append round trip is tried in a scratch file that is removed again.
void check_file_system(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::optional<std::string> path = host_file(data_folder_dos());
  if (!path || !host::is_folder(*path)) return;  // the data folder's item says why
  const door::FolderFileSystem found = door::inspect_folder(*path);
  const std::string where = host::full_host_path(*path) + " lies on " + file_system_text(found);
  if (found.kind == door::FileSystemKind::Local) {
    report.ok("file system", where + ", a local file system: every node runs on this host");
    return;
  }
  std::vector<std::string> holds, missing, not_visible;
  for (const door::Requirement& requirement : found.requirements) {
    switch (requirement.state) {
      case door::Requirement::State::Holds:
        holds.push_back(requirement.what);
        break;
      case door::Requirement::State::Missing:
        missing.push_back(requirement.what);
        break;
      case door::Requirement::State::NotVisible:
        not_visible.push_back(requirement.what);
        break;
    }
  }
  if (found.kind == door::FileSystemKind::OtherNetwork) {
    // Its locks hold among the nodes of this host; across hosts nothing says they do.
    const std::string round_trip = door::lock_append_round_trip(*path);
    if (!round_trip.empty()) {
      report.problem("file system",
                     where + "; the lock and append round trip failed: " + round_trip,
                     "keep the game on a file system with POSIX record locks (docs/cluster.md)");
      return;
    }
    report.note("file system",
                where +
                    ", which is not known to keep record locks and caches coherent across "
                    "hosts: nodes on this host only are safe",
                "run every node on this host, or move the game to a file system that "
                "docs/cluster.md lists for several hosts");
    return;
  }
  const std::string round_trip = door::lock_append_round_trip(*path);
  std::string text = where + ", shared by board hosts";
  if (!holds.empty()) text += "; set: " + joined(holds);
  if (!missing.empty())
    text += "; MISSING: " + joined(missing) +
            " (without it the hosts' caches ignore the record locks: money and records are "
            "lost between hosts)";
  if (!round_trip.empty()) text += "; the lock and append round trip failed: " + round_trip;
  if (!not_visible.empty()) text += "; not visible from this host: " + joined(not_visible);
  const std::string fix =
      "set " + found.mount.type + " up as docs/cluster.md says, then mount it again on every host";
  if (!missing.empty() || !round_trip.empty())
    report.problem("file system", text, fix);
  else if (!not_visible.empty())
    report.note("file system", text + "; the lock and append round trip worked",
                "make sure of what is not visible here on the servers (docs/cluster.md)");
  else
    report.ok("file system", text + "; the lock and append round trip worked");
}

void check_node_log(CheckReport& report, CheckState&) {
  const std::string& file = host_settings().log_file;
  if (file.empty()) {
    report.ok("node log", "off");
    return;
  }
  const std::string path = host::full_host_path(file);
  const std::string folder = fs::path(path).parent_path().string();
  const int error = exists(path) ? access_error(path, W_OK) : access_error(folder, W_OK | X_OK);
  if (error != 0)
    report.note("node log",
                path + " cannot be written (" + std::strerror(error) + "): visits run without it",
                "let the user the door runs as (" + uid_text() +
                    ") write it, or name another file with log = in vocast.ini");
  else
    report.ok("node log", path);
  if (host_settings().syslog) {
    if (exists("/dev/log"))
      report.ok("node log", "syslog: through /dev/log");
    else
      report.note("node log",
                  "syslog = on, but /dev/log does not exist: no system logger takes the lines "
                  "here",
                  "install and start a system logger (rsyslog, or systemd-journald's socket), or "
                  "set syslog = off");
  }
}

// The items in the order a visit meets what they check. A new item goes here.
constexpr Item kCheckItems[] = {
    check_settings,      check_user,          check_link_and_drop_files,
    check_callers_line,  check_setup,         check_data_folder,
    check_time_left,     check_name_list,     check_player_file,
    check_inventory,     check_the_date,      check_maintenance_program,
    check_bank_journals, check_castle_folder, check_screens,
    check_locks,         check_file_system,   check_node_log,
    check_made_files,
};

constexpr const char* kCheckUsage =
    "usage: vocast check [N<node>] [--key=value ...]   (checks node 1 when no node is given)\n";

}  // namespace

void CheckReport::ok(std::string item, std::string found) {
  lines_.push_back({Verdict::Ok, std::move(item), std::move(found), {}});
}

void CheckReport::note(std::string item, std::string found, std::string fix) {
  lines_.push_back({Verdict::Note, std::move(item), std::move(found), std::move(fix)});
}

void CheckReport::problem(std::string item, std::string found, std::string fix) {
  lines_.push_back({Verdict::Problem, std::move(item), std::move(found), std::move(fix)});
}

void CheckReport::problem(std::string item, const host::RuntimeError& error) {
  problem(std::move(item), error_found(error), fix_for(error));
}

bool CheckReport::visit_would_start() const {
  for (const CheckLine& line : lines_)
    if (line.verdict == Verdict::Problem) return false;
  return true;
}

std::string check_line_text(const CheckLine& line) {
  static constexpr const char* kWords[] = {"ok    ", "note  ", "FAIL  "};
  std::string text = kWords[static_cast<int>(line.verdict)] + line.item + ": " + line.found;
  if (!line.fix.empty()) text += "; fix: " + line.fix;
  return text;
}

CheckReport check_node(int node, const std::string& tail) {
  const Visit saved_visit = visit();
  const gamedata::Players saved_players = gamedata::players();
  visit() = Visit{};
  visit().NodeNumber = node;
  install_visit_calls();  // the name list and the player file ask the visit for the data folder
  CheckReport report;
  CheckState state;
  state.node = node;
  state.tail = tail;
  for (Item item : kCheckItems) item(report, state);
  visit() = saved_visit;
  gamedata::players() = saved_players;
  return report;
}

int run_check(const std::vector<std::string>& words) {
  // Written with stdio: the standard C++ streams in the program would be set up, their locale
  // with them, at every start of the door, a check or a visit.
  int node = 1;
  bool node_given = false;
  std::string options;
  for (const std::string& word : words) {
    if (word.starts_with("--")) {
      options += " " + word;
      continue;
    }
    const bool node_word = !node_given && word.size() >= 2 && (word[0] == 'N' || word[0] == 'n') &&
                           word.find_first_not_of("-0123456789", 1) == std::string::npos;
    const std::optional<int> parsed = node_word ? parse_node_argument(word) : std::nullopt;
    if (!parsed) {
      std::string text = "vocast check: \"";
      text += word;
      text += "\" is not a node argument such as N1\n";
      text += kCheckUsage;
      std::fwrite(text.data(), 1, text.size(), stderr);
      return 2;
    }
    node = *parsed;
    node_given = true;
  }
  std::string tail = "N";
  tail += std::to_string(node);
  tail += options;
  const CheckReport report = check_node(node, tail);
  std::string text = "vocast check: node ";
  text += std::to_string(node);
  text += " in ";
  text += host::current_folder();
  text += '\n';
  std::size_t problems = 0;
  for (const CheckLine& line : report.lines()) {
    text += check_line_text(line) + "\n";
    if (line.verdict == Verdict::Problem) ++problems;
  }
  text += "node ";
  text += std::to_string(node);
  if (problems == 0) {
    text += ": a visit would start\n";
  } else {
    text += ": a visit would not start (";
    text += std::to_string(problems);
    text += problems == 1 ? " problem)\n" : " problems)\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return problems == 0 ? 0 : 1;
}

}  // namespace door
