#include "door/node_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "door/setup.h"
#include "door/visit.h"
#include "host/dos_path.h"
#include "host/signals.h"
#include "host/text.h"

namespace door {

namespace {

struct NodeLog {
  LogTargets targets;
  bool file_failed = false;  // the log file could not be opened: said once
  bool syslog_open = false;
  EndCause cause = EndCause::Unknown;
  std::string cause_detail;
  std::string pending_start;  // the start line, until it is written
  std::string first_error;
};

NodeLog& node_log() {
  static NodeLog state;
  return state;
}

// The end line of a door whose grace after the hang-up signal ran out: written by the signal
// handler, which may not build text, so everything but the time is made beforehand, each time the
// log's targets or the caller's name may have changed, into the buffer not in use.
struct GraceEnd {
  char line[1024];
  std::size_t length = 0;
};
GraceEnd grace_ends[2];
volatile std::sig_atomic_t grace_end_ready = -1;  // the buffer to write, -1 for none
char grace_path[4096];                            // the log file the line goes to; empty for none
constexpr int kLogFileFlags =
    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
volatile std::sig_atomic_t grace_to_stderr = 0;
long grace_utc_offset = 0;  // seconds east of UTC when the line was made

void close_targets() {
  NodeLog& log = node_log();
  grace_path[0] = '\0';
  log.file_failed = false;
  if (log.syslog_open) closelog();
  log.syslog_open = false;
}

// The local time in ISO 8601 with the offset from UTC: 2026-12-22T08:53:06+01:00.
std::string iso_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out(text, n);
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

// One line of text: whatever could break it (a line end or another control character from a
// file) becomes "?".
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return out;
}

// Writes the whole line with one call, or nothing: a target that would block, is full or is gone
// loses the line.
void write_line(int fd, const std::string& line) {
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

// Standard error only when it can take the line at once (a board that stopped reading its
// doors' standard error must not hold the visit up).
void write_stderr(const std::string& line) {
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
    write_line(STDERR_FILENO, line);
}

// Appends one whole line to the log file. The file is opened for each line and closed after it,
// so that a log rotated by renaming it (logrotate's default) gets the rest of a visit's lines in
// the new file, and a visit holds no descriptor of it meanwhile. O_APPEND and one write per line
// keep the lines of many nodes whole in one file.
void append_to_log_file(const std::string& line) {
  NodeLog& log = node_log();
  if (log.targets.file.empty()) return;
  // O_NONBLOCK: a FIFO without a reader fails at once rather than holding the door.
  // O_NOFOLLOW: a symbolic link in the log's place is not written through (the folders on its
  // path may be links).
  const int fd = ::open(log.targets.file.c_str(), kLogFileFlags, 0666);
  if (fd >= 0) {
    write_line(fd, line);
    ::close(fd);
    return;
  }
  if (log.file_failed) return;
  log.file_failed = true;
  // Said once where the sysop may still read it.
  const std::string note = iso_time() + " node " + std::to_string(visit().NodeNumber) +
                           " the node log " + log.targets.file +
                           " cannot be written: " + std::strerror(errno) + "\n";
  if (log.targets.to_stderr) write_stderr(note);
}

constexpr std::string_view kGraceEvent =
    "end: the board's hang-up signal (SIGHUP or SIGTERM): the door did not end within its grace "
    "and was stopped";

// Puts the decimal `value`, `width` digits at least, at `out`; returns the end.
char* put_digits(char* out, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Writes the grace's end line with the time now; only calls that are safe in a signal handler.
void write_grace_end() {
  const int ready = grace_end_ready;
  if (ready < 0) return;
  const GraceEnd& end = grace_ends[ready];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The local date and time from the days since 1970 (the civil calendar, proleptic Gregorian).
  const long local = now.tv_sec + grace_utc_offset;
  long days = local / 86400;
  long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long day_of_era = days - era * 146097;
  const long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long month_index = (5 * day_of_year + 2) / 153;
  const long day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const long month = month_index < 10 ? month_index + 3 : month_index - 9;
  const long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char line[sizeof end.line + 40];
  char* out = put_digits(line, year, 4);
  *out++ = '-';
  out = put_digits(out, month, 2);
  *out++ = '-';
  out = put_digits(out, day, 2);
  *out++ = 'T';
  out = put_digits(out, seconds / 3600, 2);
  *out++ = ':';
  out = put_digits(out, seconds / 60 % 60, 2);
  *out++ = ':';
  out = put_digits(out, seconds % 60, 2);
  const long offset = grace_utc_offset < 0 ? -grace_utc_offset : grace_utc_offset;
  *out++ = grace_utc_offset < 0 ? '-' : '+';
  out = put_digits(out, offset / 3600, 2);
  *out++ = ':';
  out = put_digits(out, offset / 60 % 60, 2);
  *out++ = ' ';
  for (std::size_t i = 0; i < end.length; ++i) *out++ = end.line[i];
  const std::size_t length = static_cast<std::size_t>(out - line);
  if (grace_path[0] != '\0') {
    const int fd = ::open(grace_path, kLogFileFlags, 0666);
    if (fd >= 0) {
      (void)!::write(fd, line, length);
      ::close(fd);
    }
  }
  if (grace_to_stderr) {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) (void)!::write(STDERR_FILENO, line, length);
  }
}

// Makes the grace's end line anew from what the log knows now.
void prepare_grace_end(const std::string& body_start) {
  const NodeLog& log = node_log();
  const std::string body = one_line(body_start + std::string(kGraceEvent)) + "\n";
  const int next = grace_end_ready == 0 ? 1 : 0;
  GraceEnd& end = grace_ends[next];
  end.length = std::min(body.size(), sizeof end.line);
  std::memcpy(end.line, body.data(), end.length);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  grace_utc_offset = local.tm_gmtoff;
  // The path goes in with its first byte last, so that the handler never opens half of it.
  const std::string& file = log.targets.file;
  if (file.size() >= sizeof grace_path) {
    grace_path[0] = '\0';  // too long to keep: the line goes to standard error alone
  } else if (file != grace_path) {
    grace_path[0] = '\0';
    if (!file.empty()) {
      std::memcpy(grace_path + 1, file.data() + 1, file.size() - 1);
      grace_path[file.size()] = '\0';
      grace_path[0] = file[0];
    }
  }
  grace_to_stderr = log.targets.to_stderr ? 1 : 0;
  grace_end_ready = next;
  host::set_grace_over_hook(write_grace_end);
}

void log_event(std::string_view event, bool error);

// The start line goes first, whatever comes before the moment it was meant for.
void write_pending_start() {
  NodeLog& log = node_log();
  if (log.pending_start.empty()) return;
  const std::string start = std::move(log.pending_start);
  log.pending_start.clear();
  log_event(start, false);
}

// Writes one event to every target. `error` lines go to syslog as errors, the rest as notices.
void log_event(std::string_view event, bool error) {
  NodeLog& log = node_log();
  write_pending_start();
  std::string body = "node " + (log.targets.node_known ? std::to_string(visit().NodeNumber) : "?") +
                     " pid " + std::to_string(getpid());
  if (!visit().RealName.empty()) body += " \"" + visit().RealName + "\"";
  body += " ";
  const std::string body_start = body;
  body += event;
  body = one_line(body);
  const std::string line = iso_time() + " " + body + "\n";

  prepare_grace_end(body_start);
  append_to_log_file(line);
  if (log.targets.to_stderr) write_stderr(line);
  if (log.targets.to_syslog) {
    if (!log.syslog_open) {
      openlog("vocast", LOG_PID | LOG_NDELAY, LOG_USER);
      log.syslog_open = true;
    }
    syslog(error ? LOG_ERR : LOG_NOTICE, "%s", body.c_str());
  }
}

const char* cause_text(EndCause cause) {
  switch (cause) {
    case EndCause::GameEnded:
      return "";
    case EndCause::TimeUp:
      return "the caller's time is up";
    case EndCause::CarrierLost:
      return "carrier lost (the caller hung up or the line went away)";
    case EndCause::Idle:
      return "the caller was idle too long";
    case EndCause::Signal:
      return "the board's hang-up signal (SIGHUP or SIGTERM)";
    case EndCause::NoCharacter:
      return "the caller has no character";
    case EndCause::Error:
      return "a run-time error";
    case EndCause::RecursiveError:
      return "a second run-time error while the first was handled";
    case EndCause::NameListBroken:
      return "NAMELIST.DAT has an item without \"~\"";
    case EndCause::LineNotOpened:
      return "the caller's line did not open";
    case EndCause::Unknown:
      break;
  }
  return "ended";
}

namespace fs = std::filesystem;

// The fix the operating system's reason calls for, whatever the file.
std::string fix_for_reason(int os_error) {
  switch (os_error) {
    case ENOENT:
      return "create it, or correct the path that names it";
    case EACCES:
    case EPERM:
      return "let the user the door runs as (uid " + std::to_string(geteuid()) +
             ") read and write it, and search every folder on its path";
    case EROFS:
      return "its file system is mounted read-only: mount it read-write";
    case ENOSPC:
    case EDQUOT:
      return "free some space on its file system";
    case EISDIR:
      return "a folder stands where the file should be: move the folder away";
    case ENOTDIR:
      return "a part of its path is a file, not a folder: correct the path";
    case ENOLCK:
      return "its file system gives no record locks: mount it with locking on";
    case EIO:
      return "the disk or the network file system failed: see the system's log";
    default:
      return {};
  }
}

}  // namespace

void set_log_targets(LogTargets targets) {
  close_targets();
  node_log().targets = std::move(targets);
}

void reset_node_log() {
  close_targets();
  grace_end_ready = -1;
  node_log() = NodeLog{};
}

void log_start(std::string_view command) {
  node_log().pending_start = "start: " + std::string(command) + " in " + host::current_folder();
}

void add_to_start(std::string_view text) {
  NodeLog& log = node_log();
  if (!log.pending_start.empty()) log.pending_start += "; " + std::string(text);
}

void write_start() {
  write_pending_start();
}

void log_made(const std::string& dos_path, std::string_view why) {
  std::string path;
  try {
    path = host::full_host_path(dos_path);
  } catch (const host::RuntimeError&) {
    path = dos_path;
  }
  log_note("made " + path + " because it was missing: " + std::string(why));
}

const std::string& first_logged_error() {
  return node_log().first_error;
}

std::vector<MadeFile> made_files_in_log(std::string_view log_text) {
  static constexpr std::string_view kMade = " note: made ";
  static constexpr std::string_view kBecause = " because it was missing: ";
  std::vector<MadeFile> made;
  while (!log_text.empty()) {
    const std::size_t end = log_text.find('\n');
    const std::string_view line = log_text.substr(0, end);
    log_text = end == std::string_view::npos ? std::string_view() : log_text.substr(end + 1);
    const std::size_t at = line.find(kMade);
    if (at == std::string_view::npos) continue;
    const std::size_t path_at = at + kMade.size();
    const std::size_t because = line.find(kBecause, path_at);
    const std::size_t time_end = line.find(' ');
    if (because == std::string_view::npos || time_end == std::string_view::npos) continue;
    MadeFile file{std::string(line.substr(path_at, because - path_at)),
                  std::string(line.substr(0, time_end)),
                  std::string(line.substr(because + kBecause.size()))};
    std::erase_if(made, [&](const MadeFile& m) { return m.path == file.path; });
    made.push_back(std::move(file));
  }
  return made;
}

void log_error(const host::RuntimeError& error, std::string_view outcome) {
  std::string event = "error";
  if (!visit().ProgressMarker.empty()) event += " " + visit().ProgressMarker;
  const std::string described = describe_error(error);
  if (node_log().first_error.empty()) node_log().first_error = described;
  event += ": " + described;
  if (!outcome.empty()) event += " (" + std::string(outcome) + ")";
  log_event(event, true);
}

void log_note(std::string_view text) {
  log_event("note: " + std::string(text), false);
}

void note_end(EndCause cause, std::string detail) {
  NodeLog& log = node_log();
  if (log.cause != EndCause::Unknown && cause != EndCause::RecursiveError) return;
  log.cause = cause;
  log.cause_detail = std::move(detail);
}

void note_game_end(std::string text) {
  note_end(EndCause::GameEnded, std::move(text));
}

void log_end() {
  const NodeLog& log = node_log();
  std::string event = std::string("end: ") + cause_text(log.cause);
  if (!log.cause_detail.empty())
    event += (log.cause == EndCause::GameEnded ? "" : ": ") + log.cause_detail;
  log_event(event, log.cause == EndCause::Error || log.cause == EndCause::RecursiveError);
}

std::string error_found(const host::RuntimeError& error) {
  std::string text = error.what();
  if (!error.file.empty()) {
    const std::string path = host::full_host_path(error.file);
    if (text.find(path) == std::string::npos) text += " [" + path + "]";
  }
  if (error.os_error != 0) {
    const std::string reason = std::strerror(error.os_error);
    if (text.find(reason) == std::string::npos) text += ": " + reason;
  }
  return text;
}

std::string describe_error(const host::RuntimeError& error) {
  std::string text = error_found(error);
  const std::string fix = fix_for(error);
  if (!fix.empty()) text += "; fix: " + fix;
  return text;
}

std::string folder_write_fix(const std::string& folder) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return "let the user the door runs as (uid " + std::to_string(geteuid()) +
         ") write in the folder " + name + ": the door makes its files there";
}

std::string fix_for(const host::RuntimeError& error) {
  if (!error.fix.empty()) return error.fix;
  // A file that is not there and cannot be made: the folder is what to put right.
  if ((error.os_error == EACCES || error.os_error == EPERM) && !error.file.empty()) {
    const fs::path path(host::full_host_path(error.file));
    const std::string folder = path.parent_path().string();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT && !folder.empty() &&
        faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return folder_write_fix(folder);
  }
  if (error.os_error == ENOENT && !error.file.empty()) {
    const fs::path path(host::full_host_path(error.file));
    const std::string name = host::ascii_upper(path.filename().string());
    // A missing folder is the thing to put right, above all the data folder.
    const std::string folder = path.parent_path().string();
    if (!folder.empty() && !host::is_folder(folder)) {
      std::string data_folder;
      try {
        data_folder = host::full_host_path(visit().DataDir.empty() ? "." : visit().DataDir);
      } catch (const host::RuntimeError&) {
      }
      while (data_folder.size() > 1 && data_folder.back() == '/') data_folder.pop_back();
      if (folder == data_folder)
        return "the data folder " + folder + " does not exist: record 5 of " +
               setup_file_name(visit().NodeNumber) +
               " must name the main game's folder, ending in a slash";
      return "the folder " + folder + " does not exist: create it, or correct the path";
    }
    if (name.ends_with(".CNS"))
      return "copy the castle's screens (the screens folder of the distribution) into " + folder +
             " (vocast.cfg names that folder, below the data folder)";
    if (name == "PLAYERS.DAT" || name == "NAMELIST.DAT")
      return "copy the main game's " + name + " into the data folder " + folder;
  }
  return fix_for_reason(error.os_error);
}

}  // namespace door
