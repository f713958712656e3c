#include "door/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "door/drop_file.h"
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
#include "host/file_system.h"
#include "host/record_file.h"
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

bool is_folder(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  if (failed) {
    report.problem("drop file", *failed);
    return;
  }
  const line::LineSettings& line = line::line_settings();
  const TimeLeft& time = time_left();
  std::string found = link_lines.front() + ": caller \"" + visit().RealName + "\", port " +
                      std::to_string(line.com_port) +
                      (line.com_port > 0 ? "" : " (a local log-on)") + ", " +
                      std::to_string(time.minutes) + " minutes, speed " + std::to_string(line.baud);
  if (visit().RealName.empty())
    report.problem("drop file", found + ": no name",
                   "line 2 of " + link + " must give the line and columns of the caller's name");
  else
    report.ok("drop file", found);
  state.drop_read = true;
  state.drop_file = host_file(link_lines.front()).value_or("");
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
    if (!dos.empty() && dos.back() != '/' && dos.back() != '\\') {
      report.problem("data folder",
                     setup + " is \"" + dos + "\", which does not end in a slash: file names " +
                         "are put right after it (" + dos + "PLAYERS.DAT)",
                     "end " + setup + " with / (or \\)");
    } else if (!is_folder(path)) {
      report.problem("data folder", host::full_host_path(path) + " (" + setup + ") does not exist",
                     "put the main game's folder in " + setup + ", ending in a slash");
    } else if (const int error = access_error(path, W_OK | X_OK); error != 0) {
      report.problem("data folder",
                     host::full_host_path(path) + ": new files cannot be made there (" +
                         std::strerror(error) +
                         "); a visit makes TheDate.Dat, Invent, MAIL and news files there",
                     "let the user the door runs as (" + uid_text() + ") write in it");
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
    report.ok("TimeLeft file", host::full_host_path(name) + ": " + std::to_string(time.minutes) +
                                   " minutes " + std::to_string(time.seconds) +
                                   " seconds after the start");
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
    if (state.character.empty()) {
      const std::size_t records =
          host::RecordFile(name, gamedata::RecordLength, host::RecordFile::Mode::Read)
              .record_count();
      report.ok("PLAYERS.DAT",
                host::full_host_path(path) + ": " + std::to_string(records) + " records");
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
    } else if (is_folder(path)) {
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

void check_maintenance_program(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string program = maintenance_program();
  if (program.empty() || access_error(program, X_OK) != 0) {
    report.note("daily maintenance",
                (program.empty() ? visit().DataDir + "EVENT.EXE" : host::full_host_path(program)) +
                    " is not an executable program: the daily maintenance is not run",
                "put the main game's maintenance there as an executable EVENT.EXE, or name it "
                "with event = in vocast.ini");
    return;
  }
  report.ok("daily maintenance", host::full_host_path(program) + " runs once a day");
}

// Bank transfer journals left in the data folder, which a visit's start finishes.
void check_bank_journals(CheckReport& report, CheckState& state) {
  if (!state.data_dir_known) return;
  const std::string item = "bank transfers";
  reading(report, item, [&] {
    bool left = false;
    for (const std::string& path : gamedata::journal_files()) {
      const std::string bytes = host::read_file_from(path, 0, host::kSmallTextBytes);
      const std::string file = host::full_host_path(path);
      if (const auto entry = gamedata::decode_transfer(bytes)) {
        report.note(item,
                    file + " holds a transfer from " + entry->sender.name + " to " +
                        entry->recipient.name + " not yet finished (a node is making it, or " +
                        "stopped during it)",
                    "nothing: the next start of a door on any node finishes it");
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
std::string file_system_text(const host::FolderFileSystem& found) {
  const host::Mount& mount = found.mount;
  std::string text = mount.type.empty() ? std::string("an unknown file system") : mount.type;
  if (found.kind != host::FileSystemKind::Local && !mount.source.empty())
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
  if (!path || !is_folder(*path)) return;  // the data folder's item says why
  const host::FolderFileSystem found = host::inspect_folder(*path);
  const std::string where = host::full_host_path(*path) + " lies on " + file_system_text(found);
  if (found.kind == host::FileSystemKind::Local) {
    report.ok("file system", where + ", a local file system: every node runs on this host");
    return;
  }
  std::vector<std::string> holds, missing, not_visible;
  for (const host::Requirement& requirement : found.requirements) {
    switch (requirement.state) {
      case host::Requirement::State::Holds:
        holds.push_back(requirement.what);
        break;
      case host::Requirement::State::Missing:
        missing.push_back(requirement.what);
        break;
      case host::Requirement::State::NotVisible:
        not_visible.push_back(requirement.what);
        break;
    }
  }
  const std::string round_trip = host::lock_append_round_trip(*path);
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
    report.ok("node log", path + (host_settings().syslog ? ", and syslog" : ""));
}

// The items in the order a visit meets what they check. A new item goes here.
constexpr Item kCheckItems[] = {
    check_settings,      check_link_and_drop_files,
    check_setup,         check_data_folder,
    check_time_left,     check_name_list,
    check_player_file,   check_inventory,
    check_the_date,      check_maintenance_program,
    check_bank_journals, check_castle_folder,
    check_screens,       check_locks,
    check_file_system,   check_node_log,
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
  std::error_code ignored;
  std::string text = "vocast check: node ";
  text += std::to_string(node);
  text += " in ";
  text += fs::current_path(ignored).string();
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
