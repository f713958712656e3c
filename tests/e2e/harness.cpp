#include "harness.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sysop/console_view.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

// --- Hosts -------------------------------------------------------------------------------------

bool enter_host(const Host& host) {
  if (host.anchor == 0) return true;
  int fds[2] = {-1, -1};
  const char* const kinds[2] = {"net", "mnt"};
  for (int i = 0; i < 2; ++i) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/ns/%s", static_cast<int>(host.anchor), kinds[i]);
    fds[i] = open(path, O_RDONLY | O_CLOEXEC);
  }
  const bool entered = fds[0] >= 0 && fds[1] >= 0 && setns(fds[0], CLONE_NEWNET) == 0 &&
                       setns(fds[1], CLONE_NEWNS) == 0;
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return entered;
}

RecordLockHolder::RecordLockHolder(const std::string& path, int number, int record_length,
                                   const Host& host)
    : LockHolder(path, {static_cast<off_t>(number - 1) * record_length, record_length},
                 until_released, [&host] { return enter_host(host); }) {}

bool main_game_writes(const std::string& path, int number,
                      const std::vector<std::pair<int, std::string>>& fields, int record_length) {
  for (const auto& [position, text] : fields) {
    if (position < 1 || position - 1 + text.size() > static_cast<std::size_t>(record_length))
      return false;
  }
  // Made before the fork: the child allocates nothing.
  std::string record(static_cast<std::size_t>(record_length), ' ');
  const off_t at = static_cast<off_t>(number - 1) * record_length;
  LockHolder main_game(path, {at, record_length}, [&](const LockHolder::Held& held) {
    if (pread(held.fd(), record.data(), record.size(), at) != record_length) return 3;
    for (const auto& [position, text] : fields) {
      std::memcpy(record.data() + position - 1, text.data(), text.size());
    }
    if (pwrite(held.fd(), record.data(), record.size(), at) != record_length) return 4;
    return 0;
  });
  if (!main_game.holding()) return false;
  const int status = main_game.wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- Screen ------------------------------------------------------------------------------------

namespace {

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC order.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int pc_colour(const VTermColor& colour, bool bold, int default_colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return default_colour + (bold && default_colour < 8 ? 8 : 0);
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return -1;
  int idx = colour.indexed.idx;
  if (idx >= 16) return -1;
  int pc = idx < 8 ? kAnsiToPc[idx] : 8 + kAnsiToPc[idx - 8];
  if (bold && pc < 8) pc += 8;
  return pc;
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_screen_reset(vterm_obtain_screen(vt_), 1);
}

Screen::~Screen() {
  if (vt_ != nullptr) vterm_free(vt_);
}

Screen::Screen(Screen&& other) noexcept : vt_(other.vt_), rows_(other.rows_), cols_(other.cols_) {
  other.vt_ = nullptr;
}

void Screen::feed_cp437(std::string_view bytes) {
  std::string utf8;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128)
      utf8 += c;
    else
      utf8 += host::cp437_to_utf8(byte);
  }
  feed_utf8(utf8);
}

void Screen::feed_utf8(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

ScreenCell Screen::cell(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(vterm_obtain_screen(vt_), VTermPos{row - 1, col - 1}, &c);
  ScreenCell out;
  if (c.chars[0] == 0) {
    out.text = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
      append_utf8(out.text, c.chars[i]);
  }
  out.bold = c.attrs.bold;
  out.fg = pc_colour(c.fg, out.bold, 7);
  out.bg = pc_colour(c.bg, false, 0);
  return out;
}

std::string Screen::row(int row) const {
  std::string out;
  for (int col = 1; col <= cols_; ++col) out += cell(row, col).text;
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

std::string Screen::text() const {
  std::string out;
  std::string pending;
  for (int r = 1; r <= rows_; ++r) {
    pending += row(r);
    if (!row(r).empty()) {
      out += pending;
      pending.clear();
    }
    pending += "\n";
  }
  return out;
}

std::optional<std::pair<int, int>> Screen::find(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    // Columns count cells, so search cell by cell.
    std::vector<std::string> cells;
    for (int c = 1; c <= cols_; ++c) cells.push_back(cell(r, c).text);
    for (int c = 0; c < cols_; ++c) {
      std::string joined;
      for (int k = c; k < cols_ && joined.size() < text.size(); ++k) joined += cells[k];
      if (joined.compare(0, text.size(), text) == 0) return std::make_pair(r, c + 1);
    }
  }
  return std::nullopt;
}

std::pair<int, int> Screen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

// --- Door --------------------------------------------------------------------------------------

namespace {

// Moves `fd` above every descriptor number the child will set up.
int lift(int fd) {
  if (fd < 0) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 100);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Door::Door(const GameFolder& folder, Launch launch) {
  int door_end = -1;
  if (launch.caller_pty) {
    if (openpty(&caller_, &door_end, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(caller_, F_SETFD, FD_CLOEXEC);
    fcntl(door_end, F_SETFD, FD_CLOEXEC);
  } else if (launch.caller || launch.caller_on_stdio) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw std::runtime_error("socketpair failed");
    caller_ = pair[0];
    door_end = pair[1];
  }
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (!launch.pty) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
  }
  // Closed by the exec: its end tells the parent that the door's program is being loaded.
  int exec_pipe[2] = {-1, -1};
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> words;
  if (!launch.faketime.empty()) words = {"faketime", "-f", launch.faketime};
  words.push_back(launch.program.empty() ? std::string(VOCAST_BINARY) : launch.program);
  for (const auto& arg : launch.args) words.push_back(arg);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string dir = folder.path().string();

  // The door's environment is made here, before the fork: in the child of a test with threads
  // an allocation can wait forever for a lock another thread held at the fork.
  std::vector<std::string> vars;
  // "NAME=value" sets a variable, a bare "NAME" takes it away.
  const auto set_var = [&vars](const std::string& var) {
    const auto equals = var.find('=');
    const std::string name = var.substr(0, equals) + "=";
    std::erase_if(vars, [&](const std::string& v) { return v.starts_with(name); });
    if (equals != std::string::npos) vars.push_back(var);
  };
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  // Each door's watch socket lies in its own game folder, so doors of tests that run at the
  // same time on one node number never meet there (a test's own .env may say otherwise).
  set_var("XDG_RUNTIME_DIR=" + dir);
  for (const auto& var : launch.env) set_var(var);
  // libfaketime is preloaded ahead of the sanitizer runtime.
  if (!launch.faketime.empty()) set_var("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  std::vector<char*> envp;
  for (auto& var : vars) envp.push_back(var.data());
  envp.push_back(nullptr);
  // The program is looked for on the door's PATH, as the board's shell would.
  std::string program = words.front();
  if (program.find('/') == std::string::npos) {
    std::string path = "/usr/bin:/bin";
    for (const std::string& var : vars) {
      if (var.starts_with("PATH=")) path = var.substr(5);
    }
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const std::string candidate = (folder.empty() ? "." : folder) + "/" + words.front();
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }

  if (launch.pty) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(launch.pty_rows);
    size.ws_col = static_cast<unsigned short>(launch.pty_cols);
    pid_ = forkpty(&pty_, nullptr, nullptr, &size);
  } else {
    pid_ = fork();
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");

  if (pid_ == 0) {
    // The child: only async-signal-safe calls up to exec.
    if (!enter_host(launch.host) || chdir(dir.c_str()) != 0) _exit(126);
    int door = lift(door_end);
    int out = lift(out_pipe[1]);
    int err = lift(err_pipe[1]);
    lift(exec_pipe[1]);  // kept open up to the exec, whatever the dup2 calls below replace
    if (!launch.pty) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(out, 1);
      dup2(err, 2);
    }
    if (launch.caller_on_stdio || launch.caller_pty) {
      dup2(door, 0);
      dup2(door, 1);
    }
    if (launch.caller_pty) {
      // A session of its own with the pty as its controlling terminal, as socat's setsid,ctty.
      setsid();
      ioctl(0, TIOCSCTTY, 0);
    }
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (launch.caller && !launch.caller_pty) dup2(door, launch.caller_fd);
    if (launch.file_modes_apply && geteuid() == 0) {
      // Root passes every file mode through these capabilities; without them in the bounding set
      // the door started as root keeps to the modes as any user must.
      for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) _exit(125);
    }
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }

  close_fd(door_end);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);
  char byte = 0;
  while (read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close_fd(exec_pipe[0]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Door::~Door() {
  if (!status_) {
    kill(pid_, SIGKILL);
    reap(0);
  }
  close_fd(pidfd_);
  close_fd(caller_);
  close_fd(pty_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void Door::reap(int wait_flags) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, wait_flags);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

namespace {

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Door::send(std::string_view bytes) {
  if (caller_ >= 0) send_all(caller_, bytes);
}

void Door::type_sysop(std::string_view bytes) {
  if (pty_ >= 0) send_all(pty_, bytes);
}

void Door::close_caller() {
  close_fd(caller_);
}

std::optional<termios> Door::caller_modes() const {
  termios modes{};
  // A pty's master side reads the modes of the terminal side.
  if (caller_ < 0 || tcgetattr(caller_, &modes) != 0) return std::nullopt;
  return modes;
}

bool Door::pump(std::chrono::steady_clock::time_point until) {
  struct Source {
    int* fd;
    std::string* into;
  };
  Source sources[] = {
      {&caller_, &received_}, {&pty_, &terminal_}, {&out_fd_, &out_}, {&err_fd_, &err_}};
  std::vector<pollfd> fds;
  std::vector<std::string*> into;
  for (const auto& source : sources) {
    if (*source.fd < 0 || (source.fd == &caller_ && caller_eof_)) continue;
    fds.push_back({*source.fd, POLLIN, 0});
    into.push_back(source.into);
  }
  const bool watch_exit = !status_ && pidfd_ >= 0;
  if (watch_exit) fds.push_back({pidfd_, POLLIN, 0});
  if (fds.empty()) return false;

  const auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
  const int timeout = static_cast<int>(std::max<Millis::rep>(0, left.count()));
  if (poll(fds.data(), fds.size(), timeout) <= 0) return true;

  for (std::size_t i = 0; i < into.size(); ++i) {
    if (fds[i].revents == 0) continue;
    char buf[4096];
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      into[i]->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of that stream (the pty says EIO once the door has gone).
      if (fds[i].fd == caller_) {
        caller_eof_ = true;
      } else {
        for (auto& source : sources)
          if (*source.fd == fds[i].fd) close_fd(*source.fd);
      }
    }
  }
  if (watch_exit && fds.back().revents != 0) reap(0);
  return true;
}

template <typename Done>
bool Door::wait(Done done, Millis deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    if (!pump(until)) return done();
  }
  return true;
}

bool Door::wait_for(std::string_view text, Millis deadline) {
  return wait([&] { return received_.find(text) != std::string::npos; }, deadline);
}

bool Door::wait_for_from(std::string_view text, std::size_t from, Millis deadline) {
  return wait([&] { return received_.find(text, from) != std::string::npos; }, deadline);
}

bool Door::wait_for_terminal(std::string_view text, Millis deadline) {
  return wait([&] { return terminal_.find(text) != std::string::npos; }, deadline);
}

bool Door::wait_for_out(std::string_view text, Millis deadline) {
  return wait([&] { return out_.find(text) != std::string::npos; }, deadline);
}

bool Door::wait_for_err(std::string_view text, Millis deadline) {
  return wait([&] { return err_.find(text) != std::string::npos; }, deadline);
}

void Door::drain_for(Millis time) {
  wait([] { return false; }, time);
}

std::optional<int> Door::wait_exit(Millis deadline) {
  if (pidfd_ < 0) {
    // No pidfd: the streams' end is the next best sign of the end.
    wait([&] { return caller_eof_ || caller_ < 0; }, deadline);
    reap(0);
  } else {
    wait([&] { return status_.has_value(); }, deadline);
  }
  if (status_) {
    // Whatever the door wrote before it ended is still in the pipes.
    wait([] { return false; }, 2s);
  }
  return status_;
}

Screen Door::caller_screen() const {
  Screen screen;
  screen.feed_cp437(received_);
  return screen;
}

Screen Door::terminal_screen() const {
  Screen screen;
  screen.feed_utf8(terminal_);
  return screen;
}

}  // namespace e2e
