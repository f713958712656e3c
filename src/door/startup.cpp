#include "door/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "door/board_setup.h"
#include "door/check.h"
#include "door/command_line.h"
#include "door/drop_file.h"
#include "door/ends.h"
#include "door/errors.h"
#include "door/game.h"
#include "door/node_lock.h"
#include "door/node_log.h"
#include "door/progress.h"
#include "door/settings.h"
#include "door/setup.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/level_titles.h"
#include "gamedata/name_list.h"
#include "gamedata/player_record.h"
#include "gamedata/transfer_journal.h"
#include "host/clock.h"
#include "host/dos_path.h"
#include "host/durable_file.h"
#include "host/event_loop.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "host/signals.h"
#include "host/terminal_modes.h"
#include "line/line_choice.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "sysop/console_view.h"
#include "sysop/keyboard.h"
#include "sysop/watch.h"
#include "term/key_input.h"
#include "term/local_display.h"
#include "term/screen_file.h"
#include "term/text_output.h"

extern char** environ;

namespace door {

Visit& visit() {
  static Visit state;
  return state;
}

namespace {

// --- The sysop's terminal ----------------------------------------------------------------------

// The local console drawn on the sysop's terminal and the sysop's keys read from it, when the
// sysop has a terminal. finish() shows the final state and puts the terminal back as it was.
class SysopTerminal {
 public:
  // Draws the console on the terminal `fd`; on one of 24 rows the status bar shares the last
  // row with the text area (sysop::TerminalView). A terminal smaller still would wrap and scroll
  // the console into a garble: nothing is drawn there, and with `warn_node` the sysop is told so
  // in one plain line (the keys still reach the node).
  void attach_view(int fd, std::optional<int> warn_node) {
    winsize size{};
    int rows = sysop::Console::kRows;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      if (size.ws_row < sysop::TerminalView::kLeastRows || size.ws_col < sysop::Console::kCols) {
        if (warn_node) {
          const std::string node = std::to_string(*warn_node);
          const std::string line =
              "vocast: this terminal is " + std::to_string(size.ws_col) + "x" +
              std::to_string(size.ws_row) + ", smaller than the 80x24 that node " + node +
              "'s console needs, which is not drawn here; watch it with \"vocast-watch " + node +
              "\" in a larger terminal\n";
          (void)!write(fd, line.data(), line.size());
        }
        return;
      }
      rows = std::min<int>(size.ws_row, sysop::Console::kRows);
    }
    view_ = std::make_unique<sysop::TerminalView>(fd, sysop::TerminalView::WhenFull::Wait, rows);
    sysop::console().attach(view_.get());
  }
  void attach_keys(int fd) {
    keys_ = std::make_unique<sysop::TerminalKeys>(fd);
    sysop::keyboard().attach(keys_.get());
  }
  bool has_view() const { return view_ != nullptr; }
  void finish() {
    sysop::console().present();
    if (keys_) {
      sysop::keyboard().detach(keys_.get());
      keys_.reset();
    }
    if (view_) {
      sysop::console().detach(view_.get());
      view_.reset();
    }
  }
  ~SysopTerminal() { finish(); }

 private:
  std::unique_ptr<sysop::TerminalView> view_;
  std::unique_ptr<sysop::TerminalKeys> keys_;
};

// --- The watch endpoint ------------------------------------------------------------------------

// Opens the node's watch socket (vocast-watch); a node that cannot have one says why on its
// console and runs without it.
void open_watch_endpoint(sysop::WatchEndpoint& watch, int node) {
  const std::string& configured = host_settings().watch_socket;
  if (watch.open(configured.empty() ? sysop::default_watch_socket(node, host::current_folder())
                                    : configured))
    return;
  log_note("the node cannot be watched: " + watch.problem());
  sysop::console().write_text("Node " + std::to_string(node) +
                              " cannot be watched: " + watch.problem());
  sysop::console().write_char('\r');
  sysop::console().present();
}

// --- The node log ------------------------------------------------------------------------------

// Whether the node log's lines may go to standard error as well: not when it is the caller's line
// (a stdio line, or a socket, which is a caller's connection) nor when it is the terminal that the
// sysop's view is drawn on.
bool stderr_takes_the_log(const SysopTerminal& terminal) {
  struct stat st;
  if (line::caller_on_stdio() || fstat(STDERR_FILENO, &st) != 0) return false;
  if (S_ISSOCK(st.st_mode)) return false;
  return !(terminal.has_view() && isatty(STDERR_FILENO));
}

// A door that stopped on an error while its log lines did not reach standard error (the sysop's
// view was drawn on that terminal) says so there once the terminal is back, with where the node
// log is: a door started by hand in the wrong folder would otherwise leave its only trace in a
// vocast.log there.
void tell_stderr_of_an_error(bool stderr_took_the_log) {
  const std::string& error = first_logged_error();
  if (error.empty() || stderr_took_the_log || !isatty(STDERR_FILENO) || line::caller_on_stdio())
    return;
  std::string text = "vocast: node " + std::to_string(visit().NodeNumber) + " stopped: " + error;
  const std::string& file = host_settings().log_file;
  if (!file.empty()) text += "\nvocast: the node log is " + host::full_host_path(file);
  text += "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

// --- Usage -------------------------------------------------------------------------------------

constexpr const char* kUsage[] = {
    "Note: You must now pass a node number to Life in Vornhelm, in the",
    "      form Nx.  such as ZYM N0 (for a single-node bbs) or",
    "      ZYM N1, ZYM N2, ZYM N3, ZYM N18 and",
    "      so on.  Read the .docs for info on setting this up.",
};

// After the text and its two empty lines: the door's other command.
constexpr const char* kCheckUsage = "To check a node's set-up without a caller: vocast check N1";

// Logs a line about a command line that names no node it can run, where the settings for every
// node put the node log (a board that starts the door wrongly leaves that trace).
void log_without_node(const std::string& text) {
  try {
    read_host_settings(0, "");
  } catch (const host::RuntimeError&) {
    // The log where the settings put it, as far as they could be read.
  }
  LogTargets targets{host_settings().log_file, false, host_settings().syslog};
  targets.node_known = false;
  set_log_targets(targets);
  log_note(text);
}

// Standard error may take a text when it is no caller's connection.
bool stderr_is_safe() {
  struct stat st;
  return fstat(STDERR_FILENO, &st) == 0 && !S_ISSOCK(st.st_mode);
}

[[noreturn]] void show_usage(SysopTerminal& terminal, const std::string& tail) {
  // On a terminal too small for the console the plain text below says it.
  const bool on_terminal = isatty(STDOUT_FILENO);
  if (on_terminal) terminal.attach_view(STDOUT_FILENO, std::nullopt);
  sysop::Console& console = sysop::console();
  console.clear_text_area();
  console.set_fg(9);
  for (const char* line : kUsage) {
    console.write_text(line);
    console.write_char('\r');
  }
  console.write_char('\r');
  console.write_char('\r');
  console.write_text(kCheckUsage);
  console.write_char('\r');
  if (!terminal.has_view() && stderr_is_safe()) {
    // No terminal to draw the console on: the plain text on standard error, where a sysop or a
    // board's log reads it.
    std::string text;
    for (const char* line : kUsage) text += std::string(line) + "\n";
    text += "\n\n" + std::string(kCheckUsage) + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
  }
  // Started by a board (no terminal): the node log says so too.
  if (!on_terminal)
    log_without_node("the command line \"" + tail +
                     "\" names no node: the usage note was shown and nothing was read; the "
                     "board must start the door with the node argument, as in vocast N1");
  end_program();
}

// --- Steps -------------------------------------------------------------------------------------

std::string trim_right(std::string text) {
  return text.erase(text.find_last_not_of(' ') + 1);
}

// Shows what the maintenance program writes on the local console (its lines end in LF), without
// the local display's carrier test: a caller who hangs up meanwhile must not cut the check short
// (the program would not be waited for and the date not written); the steps after the check find
// the lost carrier.
void show_program_output(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\n')
      text += '\r';
    else if (c != '\r')
      text += c;
  }
  term::local_display_only(text);
}

// The node log's words for the maintenance program, which `vocast check` finds again.
std::string maintenance_text(const std::string& program) {
  std::string path;
  try {
    path = host::full_host_path(program);
  } catch (const host::RuntimeError&) {
    path = program;
  }
  return std::string(kMaintenanceLogText) + path + " ";
}

// Notes in the node log, when it goes, that the door made `dos_path`: it did not exist when this
// object was made and does now.
class MadeIfMissing {
 public:
  MadeIfMissing(std::string dos_path, std::string why)
      : path_(std::move(dos_path)), why_(std::move(why)), missing_(!present(path_)) {}
  ~MadeIfMissing() {
    if (missing_ && present(path_)) log_made(path_, why_);
  }
  MadeIfMissing(const MadeIfMissing&) = delete;
  MadeIfMissing& operator=(const MadeIfMissing&) = delete;

 private:
  // One look when the file is there as it is spelled, as nearly every file is; only a name not
  // found so is looked up without regard to letter case.
  static bool present(const std::string& dos_path) {
    try {
      struct stat st;
      return stat(host::spelled_path(dos_path).c_str(), &st) == 0 ||
             stat(host::host_path(dos_path).c_str(), &st) == 0;
    } catch (const host::RuntimeError&) {
      return false;
    }
  }
  std::string path_;
  std::string why_;
  bool missing_;
};

// The maintenance program's keeper: a process of its own, forked from the door, that holds the
// lock on TheDate.Dat for as long as the program runs, whatever becomes of the door (a hang-up
// ends it within its grace; a kill at once). It takes the lock on `date_fd`, says on `told`
// whether it got it, starts the program directly (no shell), without arguments, from the current
// folder, with standard input /dev/null and no descriptor of the door's, and passes what the
// program writes on to `out` (the door's console), dropped once the door is gone. It ends with the
// program. Between fork and exit only calls that are safe after a fork are made.
[[noreturn]] void maintenance_keeper(int date_fd, int told, int out, char* const argv[]) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTSTP, SIGCHLD, SIGALRM})
    sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Only the three descriptors stay, as 3, 4 and 5 (the caller's line, above all, must not stay
  // open in a process that may outlive the door); standard input and output are /dev/null.
  const int above = std::max({date_fd, told, out, 5}) + 1;
  const int kept[3] = {fcntl(date_fd, F_DUPFD, above), fcntl(told, F_DUPFD, above),
                       fcntl(out, F_DUPFD, above)};
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  for (int i = 0; i < 3; ++i) dup2(kept[i], 3 + i);
  syscall(SYS_close_range, 6u, ~0u, 0u);
  // The lock, now that no other descriptor of the file is left to close (closing any of them
  // would drop it).
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const char got = fcntl(3, F_SETLK, &lock) == 0 ? '1' : '0';
  (void)!write(4, &got, 1);
  // How the program ended goes on `told` too, once it has: 'E' and the errno of a program that
  // could not be started, 'X' and its exit status, or 'S' and the signal that ended it.
  const auto tell_end = [](char how, int number) {
    const char word[1 + sizeof number] = {
        how, static_cast<char>(number & 0xFF), static_cast<char>((number >> 8) & 0xFF),
        static_cast<char>((number >> 16) & 0xFF), static_cast<char>((number >> 24) & 0xFF)};
    (void)!write(4, word, sizeof word);
  };

  int output[2];
  int exec_error[2];
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(exec_error, O_CLOEXEC) != 0) {
    tell_end('E', errno);
    _exit(127);
  }
  const pid_t program = fork();
  if (program < 0) {
    tell_end('E', errno);
    _exit(127);
  }
  if (program == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    const int error_fd = fcntl(exec_error[1], F_DUPFD_CLOEXEC, 3);
    for (int fd = 3; fd < error_fd; ++fd) close(fd);
    syscall(SYS_close_range, static_cast<unsigned>(error_fd) + 1, ~0u, 0u);
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    execve(argv[0], argv, environ);
    const int error = errno;
    (void)!write(error_fd, &error, sizeof error);
    _exit(127);
  }
  close(output[1]);
  close(exec_error[1]);
  int start_error = 0;
  while (read(exec_error[0], &start_error, sizeof start_error) < 0 && errno == EINTR) {
  }
  close(exec_error[0]);
  // The program's end, or the end of its output should a program of its own keep the output
  // open: whichever comes first.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
  char buffer[4096];
  for (bool running = true; running;) {
    pollfd ready[2] = {{output[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (poll(ready, pidfd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready[1].revents != 0) {
      fcntl(output[0], F_SETFL, O_NONBLOCK);
      running = false;
    }
    for (;;) {
      const ssize_t n = read(output[0], buffer, sizeof buffer);
      if (n > 0) {
        (void)!write(5, buffer, static_cast<std::size_t>(n));
        if (running) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) running = false;
      break;
    }
  }
  int status = 0;
  while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  if (start_error != 0)
    tell_end('E', start_error);
  else if (WIFEXITED(status))
    tell_end('X', WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    tell_end('S', WTERMSIG(status));
  _exit(0);
}

// The maintenance program, started under its keeper.
struct MaintenanceRun {
  std::string program;
  pid_t keeper = -1;
  int pidfd = -1;
  int output = -1;      // what the program writes, passed on by the keeper
  int told = -1;        // the keeper's word of how the program ended
  bool locked = false;  // the keeper holds the lock on TheDate.Dat
};

// Starts the main game's maintenance program under its keeper, which takes the lock on the file
// open as `date_fd`; waits for the keeper to say whether it got it. Nothing when there is no
// program to run or it could not be started; the node log says why.
std::optional<MaintenanceRun> start_maintenance_program(int date_fd) {
  std::string program = maintenance_program();
  if (program.empty()) {
    log_note(maintenance_text(visit().DataDir + "EVENT.EXE") +
             "is not run: its drive has no drive_ setting in vocast.ini");
    return std::nullopt;
  }
  if (access(program.c_str(), X_OK) != 0) {
    log_note(maintenance_text(program) +
             (errno == ENOENT ? std::string("is missing: not run")
                              : "cannot be run: " + std::string(std::strerror(errno))));
    return std::nullopt;
  }
  int out[2];
  int told[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(told, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  char* argv[] = {program.data(), nullptr};
  MaintenanceRun run;
  run.keeper = fork();
  if (run.keeper == 0) maintenance_keeper(date_fd, told[1], out[1], argv);
  close(out[1]);
  close(told[1]);
  if (run.keeper < 0) {
    close(out[0]);
    close(told[0]);
    return std::nullopt;
  }
  run.program = program;
  run.output = out[0];
  run.pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.keeper, 0));
  // The keeper's word comes at once; it is waited for in the event loop all the same.
  host::EventLoop& loop = host::event_loop();
  char got = '0';
  bool heard = false;
  const int told_id = loop.add_input(told[0], [&](short) {
    heard = true;
    if (read(told[0], &got, 1) != 1) got = '0';
  });
  while (!heard) loop.wait_until(host::clock().monotonic() + host::Millis(3'600'000));
  loop.remove_input(told_id);
  run.told = told[0];
  run.locked = got == '1';
  return run;
}

// Shows what the maintenance program writes on the local console until it ends. Returns false
// when the board's hang-up signal came first: the door goes on to its end and leaves the program
// to its keeper.
bool wait_for_maintenance(MaintenanceRun& run) {
  bool waiting = true;
  auto read_output = [&](bool until_empty) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(run.output, buffer, sizeof buffer);
      if (n > 0) {
        show_program_output(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (until_empty) continue;
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) waiting = false;
      return;
    }
  };
  host::EventLoop& loop = host::event_loop();
  const int output_id = loop.add_input(run.output, [&](short) { read_output(false); });
  const int exit_id =
      run.pidfd < 0 ? -1 : loop.add_input(run.pidfd, [&](short) { waiting = false; });
  while (waiting && !host::hangup_signalled())
    loop.wait_until(host::clock().monotonic() + host::Millis(3'600'000));
  loop.remove_input(output_id);
  if (exit_id >= 0) loop.remove_input(exit_id);
  const bool ended = !waiting;
  if (ended) {
    // What the program wrote just before its end.
    fcntl(run.output, F_SETFL, fcntl(run.output, F_GETFL) | O_NONBLOCK);
    read_output(true);
  }
  close(run.output);
  if (run.pidfd >= 0) close(run.pidfd);
  if (ended) {
    int status = 0;
    while (waitpid(run.keeper, &status, 0) < 0 && errno == EINTR) {
    }
    // The keeper has told how the program ended before it went.
    unsigned char word[5];
    ssize_t n;
    while ((n = read(run.told, word, sizeof word)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof word)) {
      const int number = word[1] | word[2] << 8 | word[3] << 16 | word[4] << 24;
      if (word[0] == 'X')
        log_note(maintenance_text(run.program) + "exited with status " + std::to_string(number));
      else if (word[0] == 'S')
        log_note(maintenance_text(run.program) + "was ended by signal " + std::to_string(number) +
                 " (" + strsignal(number) + ")");
      else if (word[0] == 'E')
        log_note(maintenance_text(run.program) + "could not be started: " + std::strerror(number) +
                 (number == ENOEXEC ? " (a script needs a #! line naming its interpreter)" : ""));
    }
  }
  close(run.told);
  return ended;
}

// A door run as root in a folder that another user owns (the board's) leaves every file it makes
// or replaces owned by root, which the board's user then cannot write: the node log says so.
// Nothing is given away behind the sysop's back.
void warn_of_root() {
  if (geteuid() != 0) return;
  const std::string owner = folder_owned_by_another(".");
  if (!owner.empty())
    log_note("running as root in " + host::current_folder() + ", which " + owner +
             " owns: the files this visit makes or replaces are root's, and " + owner +
             " cannot write them afterwards; run the door as " + owner);
}

void install_error_trap() {
  install_handler(ErrorHandler::ErrorTrap);
  visit().ProgressMarker = marker::kOpening;
  visit().PlayerLoaded = false;
}

// The caller's time: from the TimeLeft file, or with time_source = drop the time the drop file
// gave (boards write only their drop file). The TimeLeft file is written at a normal end either
// way.
void read_time_left_step() {
  const bool from_drop = host_settings().time_source == TimeSource::Drop;
  if (from_drop)
    visit().ProgressMarker = marker::kTimeLeft;
  else
    read_time_left();
  take_time_settings();
  // The start line now holds the caller's line and the time this visit was given.
  const TimeLeft& time = time_left();
  add_to_start("time: " + std::to_string(time.minutes) + " minutes " +
               std::to_string(time.seconds) + " seconds (" +
               (from_drop ? std::string("the drop file's, time_source = drop")
                          : "from " + time_left_file_name()) +
               ")");
  write_start();
  warn_of_root();
}

// SETUP.CFG, which an opening makes empty when it is missing; and a data folder named without
// the slash at its end, under which no file is made beside the folder.
void read_setup_step() {
  {
    const std::string name = setup_file_name(visit().NodeNumber);
    MadeIfMissing made(name,
                       "empty, so the data folder is the node folder and the news file has no "
                       "name; copy the main game's SETUP.CFG here as " +
                           name);
    read_setup();
  }
  const std::string& folder = visit().DataDir;
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return;
  std::string path;
  try {
    path = host::host_path(folder);
  } catch (const host::RuntimeError&) {
    return;  // the first file opened under it says why
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // A main game that keeps its files under the name as written has them there: they are used.
  for (const char* name : {"PLAYERS.DAT", "NAMELIST.DAT"})
    if (host::file_readable(folder + name)) return;
  const std::string setup = setup_file_name(visit().NodeNumber);
  host::raise_runtime_error(
      "record 5 of " + setup + " is \"" + folder + "\", the folder " + host::full_host_path(path) +
          " without a slash at its end: the game's files would be made beside it (" + folder +
          "NAMELIST.DAT)",
      host::full_host_path(setup), 0,
      "end record 5 of " + setup + " with a slash: " + folder + "/");
}

void set_up_fixed_tables() {
  // The level titles are a table of constants; only the marker shows this step.
  visit().ProgressMarker = marker::kTables;
}

void check_name_list() {
  visit().ProgressMarker = marker::kOpening;
  install_handler(ErrorHandler::NamelistTrap);
  // Held open for the reading of the caller's name a few steps on.
  gamedata::open_name_list();
}

void hold_the_tick() {
  install_handler(ErrorHandler::ErrorTrap);
  hold_tick();
}

// A node that stopped in the middle of a bank transfer left its journal; the transfer is
// finished (or, when its journal was not written whole, nothing of it had changed) and the node
// log says so.
void finish_bank_transfers() {
  for (const gamedata::Recovered& journal : gamedata::recover_transfers()) {
    switch (journal.how) {
      case gamedata::Recovered::Finished:
        log_note("finished the bank transfer from " + journal.sender + " to " + journal.recipient +
                 " that a stopped node left in " + journal.path);
        break;
      case gamedata::Recovered::Dropped:
        log_note("removed " + journal.path +
                 ": a node stopped while it wrote it, before the transfer changed anything");
        break;
      case gamedata::Recovered::Foreign:
        log_note(journal.path + " is not a bank transfer journal of the door's; left as it is");
        break;
      case gamedata::Recovered::Held:
        log_note(journal.path +
                 " stays locked by its node past the wait (a node on a host that is hung or cut "
                 "off from the shared folder?): left for the first door that touches its players "
                 "once the lock goes");
        break;
      case gamedata::Recovered::Empty:
        break;
    }
  }
}

}  // namespace

void daily_maintenance_check() {
  const std::string file = visit().DataDir + "TheDate.Dat";
  // The check is made under a lock on TheDate.Dat held by every node (on this host or another
  // that shares the folder) from its reading to its writing: the first node to get the lock
  // finds the old date and runs the program; a node that starts meanwhile waits for the lock and
  // then finds today's date. A lock held past the wait (a host lost while it ran the program)
  // leaves the check to its holder: this visit goes on without it.
  MadeIfMissing made(file, "the daily maintenance keeps its date there; it was run for that");
  std::optional<host::LockedFile> locked =
      host::LockedFile::open_within(file, host::clock().monotonic() + kMaintenanceWait);
  if (!locked) {
    log_note(file + " stayed locked by another node's daily maintenance for " +
             std::to_string(kMaintenanceWait.count() / 1000) +
             " s: this visit goes on without waiting for it");
    return;
  }
  // Opening it made sure it exists (with nothing in it when it was missing).
  const std::string bytes = locked->read_all(host::kSmallTextBytes);
  const std::vector<std::string> lines = host::split_text_lines(bytes);
  const std::string stored = lines.empty() ? std::string() : first_field_text(lines.front());
  const std::string today = host::clock().date_text();
  const std::string line = today + term::CRLF;
  if (stored == today) {
    if (bytes != line) host::write_text_file(file, line);
    return;
  }
  // Today's date goes in first, replacing the file whole; then the program's keeper takes the
  // lock on the new file before this door lets go of the old one. A node that waited for the
  // old one finds it replaced, waits for the new one and then finds today's date, however long
  // the program runs and whatever becomes of this door meanwhile.
  host::ReplacementFile date(file);
  date.write(line);
  date.put_in_place();
  // The main game's maintenance may replace the name list: the caller's name is read from the
  // file as it leaves it.
  gamedata::forget_name_list();
  std::optional<MaintenanceRun> run = start_maintenance_program(date.fd());
  if (!run) return;
  // On a file system without locks the keeper cannot hold one: this door keeps its own.
  if (run->locked) locked.reset();
  const pid_t keeper = run->keeper;
  if (!wait_for_maintenance(*run)) {
    log_note("the daily maintenance program goes on after the hang-up, under its process " +
             std::to_string(keeper) + (locked ? "" : ", which holds the lock on " + file) +
             ": other nodes wait for its end");
  }
}

namespace {

void watch_the_carrier() {
  line::serial_set_carrier_watch(1);
}

void release_the_tick() {
  visit().VisitActive = true;
  release_tick();
}

std::string players_made_why() {
  return "empty, so no caller has a character; copy the main game's PLAYERS.DAT into the data "
         "folder";
}

void find_the_character() {
  gamedata::players().Caller.name = gamedata::find_game_name();
}

void load_the_character() {
  MadeIfMissing made(visit().DataDir + "PLAYERS.DAT", players_made_why());
  const std::string name = gamedata::players().Caller.name;
  gamedata::load_caller(name);
}

void mark_the_character() {
  visit().ProgressMarker = marker::kMarking;
  std::string& flags = gamedata::players().Caller.flags;
  if (flags.size() < 13) flags.resize(13, ' ');
  flags[12] = '+';
  visit().PlayerLoaded = true;
}

void first_save() {
  visit().ProgressMarker = marker::kFirstSave;
  gamedata::save_caller();
}

void open_the_inventory() {
  visit().ProgressMarker = marker::kCastle;
  const std::string name =
      visit().DataDir + "Invent." + std::to_string(gamedata::players().CallerNumber);
  // Nearly always there: opened as it is, with no look before; only a missing one is made.
  const int fd = host::open_plain_file(name, O_RDWR, true);
  if (fd >= 0) {
    close(fd);
    return;
  }
  MadeIfMissing made(name, "the caller's first visit (empty: nothing reads it)");
  host::RecordFile inventory(name, 80);
}

void welcome_screen() {
  term::show_screen_file(visit().CastleDir + game().welcome_screen);
}

void enter_the_castle() {
  game().enter();
}

struct Step {
  const char* name;
  void (*run)();
  bool safe_point_after;  // the tick may run once the step is done
};

// Start-up from the error trap on, in its order. Each step sets its own progress marker.
constexpr Step kStartUp[] = {
    {"install the error trap", install_error_trap, false},
    {"read the drop file and open the line", read_drop_file, false},
    {"hold the node", hold_the_node, false},
    {"read SETUP.CFG", read_setup_step, false},
    {"read the time left", read_time_left_step, false},
    {"set up the fixed tables", set_up_fixed_tables, false},
    {"make sure NAMELIST.DAT exists", check_name_list, false},
    {"declare and hold the tick", hold_the_tick, true},
    {"finish unfinished bank transfers", finish_bank_transfers, true},
    {"daily maintenance check", daily_maintenance_check, true},
    {"watch the carrier", watch_the_carrier, true},
    {"release the tick", release_the_tick, true},
    {"find the character's name", find_the_character, true},
    {"load the character", load_the_character, true},
    {"mark the character", mark_the_character, true},
    {"save the character", first_save, true},
    {"open the inventory file", open_the_inventory, true},
    {"draw the status bar", term::draw_status_bar, true},
    {"read the castle's folder", read_castle_dir, true},
    {"show the welcome screen", welcome_screen, true},
    {"wait for a key", term::press_any_key, true},
    {"enter the castle", enter_the_castle, false},
};

std::string command_tail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// The door's first state: nothing shown, no prompt waiting, no colour remembered.
void begin_visit() {
  visit().VisitActive = false;
  term::input_state().ChatState = term::Chat::NoPrompt;
  term::AnsiState& ansi = term::ansi_state();
  ansi.AnsiLastIntensity = 0;
  ansi.AnsiLastFgCode = 0;
  ansi.AnsiLastBgCode = 0;
}

}  // namespace

std::string first_field_text(const std::string& line) {
  std::string field = host::first_field(line);
  const std::size_t start = line.find_first_not_of(' ');
  const bool quoted = start != std::string::npos && line[start] == '"';
  return quoted ? field : trim_right(field);
}

std::string first_field_of(const std::string& dos_path, host::Extent extent) {
  std::vector<std::string> lines = host::read_text_lines(dos_path, host::kSmallTextBytes, extent);
  return lines.empty() ? std::string() : first_field_text(lines.front());
}

void read_castle_dir() {
  visit().CastleDir = host::with_fix(
      [] { return first_field_of("vocast.cfg", host::Extent::OpenLength); },
      [](const host::RuntimeError& error) {
        return error.os_error != ENOENT
                   ? std::string()
                   : "write vocast.cfg in the node folder with the castle's screen folder on its "
                     "first line: a folder below the data folder, ending in a slash, such as "
                     "screens/";
      });
}

std::string maintenance_program() {
  if (!host_settings().event_program.empty()) return host_settings().event_program;
  try {
    return host::host_path(visit().DataDir + "EVENT.EXE");
  } catch (const host::RuntimeError&) {
    return {};
  }
}

std::string folder_owned_by_another(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || st.st_uid == geteuid()) return {};
  std::string text = "uid " + std::to_string(st.st_uid);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    text += " (" + std::string(found->pw_name) + ")";
  return text;
}

std::optional<int> parse_node_argument(const std::string& tail) {
  const std::size_t start = tail.find_first_not_of(' ');
  std::string text = start == std::string::npos ? std::string() : tail.substr(start);
  text = text.substr(0, text.find('\r'));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text += "  ";
  const std::size_t n = text.find('N');
  if (n == std::string::npos) return std::nullopt;
  return static_cast<int>(gamedata::nearest_whole(gamedata::text_value(text.substr(n + 1, 2))));
}

namespace {

// The commands that are no visit, answered in the shell they were typed in: the sysop's check, the
// set-up for a board, --help and --version, and a command line that is refused. Their exit
// status; nothing for a visit.
std::optional<int> run_command(int argc, char** argv) {
  // The sysop's check of a node is a command of its own, run in a shell: its terminal stays as it
  // is (telling it apart reads no file).
  if (argc >= 2 && host::ascii_lower(argv[1]) == "check") {
    const std::vector<std::string> words(argv + 2, argv + argc);
    if (asks_for_help(words)) {
      std::fputs(kCheckHelp, stdout);
      return 0;
    }
    // A setting is --key=value; any other option is no setting of the check's either.
    for (const std::string& word : words) {
      if (word.starts_with("-") &&
          !(word.starts_with("--") && word.find('=') != std::string::npos)) {
        const std::string line = "vocast check: unknown option \"" + word +
                                 "\" (vocast check --help lists the options)\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        return kUsageStatus;
      }
    }
    return run_check(words);
  }
  if (argc >= 2 && host::ascii_lower(argv[1]) == "setup")
    return run_board_setup(std::vector<std::string>(argv + 2, argv + argc));
  // A sysop's --help or --version in a shell, and command lines that would run as no node or as
  // another node than the one written: answered before anything else is done.
  const CommandLine command = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.action) {
    case CommandLine::Action::Help:
      std::fputs(kDoorHelp, stdout);
      return 0;
    case CommandLine::Action::Version:
      std::puts(version_line("vocast").c_str());
      return 0;
    case CommandLine::Action::Refused: {
      const std::string line = command.refusal + "\n";
      if (stderr_is_safe()) (void)!write(STDERR_FILENO, line.data(), line.size());
      if (command.log_refusal)
        log_without_node("refused the command line \"" + command_tail(argc, argv) +
                         "\": " + command.refusal.substr(command.refusal.find(": ") + 2));
      return kUsageStatus;
    }
    case CommandLine::Action::Visit:
      break;
  }
  return std::nullopt;
}

}  // namespace

int run_door(int argc, char** argv, const Game& game) {
  set_game(game);
  if (const std::optional<int> status = run_command(argc, argv)) return *status;
  // The door's first act, before any other work of its own: a caller's bytes that reach a
  // terminal on standard input from now on are neither echoed nor taken for the terminal's signal
  // keys (a telnet client's first bytes hold Ctrl-C). Keep every other start-up step after it.
  host::take_terminal(STDIN_FILENO);
  // Declared first, so that it closes last: watchers get the final screen, and the socket file
  // is removed on every end that unwinds here.
  sysop::WatchEndpoint watch;
  SysopTerminal terminal;
  int status = 0;
  bool logging = false;  // from the node argument on, the node log has the start and the end
  bool stderr_took_the_log = false;
  install_visit_calls();
  try {
    begin_visit();
    const std::string tail = command_tail(argc, argv);
    const std::optional<int> node = parse_node_argument(tail);
    if (!node) show_usage(terminal, tail);
    visit().NodeNumber = *node;

    // The door's own settings say whether standard input and output are the caller's line; only
    // when they are not is the sysop's terminal drawn on and read.
    std::optional<host::RuntimeError> settings_error;
    try {
      read_host_settings(*node, tail);
    } catch (const host::RuntimeError& error) {
      settings_error = error;
    }
    if (!line::caller_on_stdio() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
      terminal.attach_view(STDOUT_FILENO, *node);
      terminal.attach_keys(STDIN_FILENO);
    }
    host::install_signal_handlers();
    stderr_took_the_log = stderr_takes_the_log(terminal);
    set_log_targets({host_settings().log_file, stderr_took_the_log, host_settings().syslog});
    logging = true;
    log_start(tail);
    if (settings_error) handle_runtime_error(*settings_error);
    open_watch_endpoint(watch, *node);

    for (const Step& step : kStartUp) {
      try {
        if (host::hangup_signalled()) {
          note_end(EndCause::Signal);
          hang_up();
        }
        step.run();
        if (step.safe_point_after) tick_safe_point();
      } catch (const host::RuntimeError& error) {
        handle_runtime_error(error);
      } catch (const std::exception& error) {
        handle_runtime_error(host::RuntimeError(error.what()));
      }
    }
    end_program();
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  if (logging) log_end();
  terminal.finish();
  host::restore_terminals();
  if (logging) tell_stderr_of_an_error(stderr_took_the_log);
  return status;
}

}  // namespace door
