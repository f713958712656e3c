// Whole-process figures of the door as a caller and a sysop feel them. The real vocast runs in a
// temporary game folder with the caller on an inherited socket (descriptor 5, named on line 2 of
// DOOR32.SYS), and every timed figure is set against a baseline measured in the same run, the two
// taking turns, so that the ratios hold on a busy machine.
//
//   process_bench [--runs=N] [--seconds=S] [--nodes=N] [--quick]
//
// --runs: samples per timed figure (51); --seconds: how long the idle figures wait (60, at most
// 110: a prompt ends the visit after 120 s without a key); --nodes: doors idling at once (200);
// --quick: 5 runs, 3 seconds, 20 nodes. Prints a table and exits 1 when a figure misses its goal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/visit.h"
#include "game_files.h"
#include "gamedata/player_record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int kCallerFd = 5;
constexpr Millis kDeadline = 10s;
constexpr const char* kPause = "Press any key to continue";
constexpr const char* kPrompt = "Enter Your Choice: ";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "process_bench: %s\n", what.c_str());
  std::exit(2);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Sleeps without using the processor (the benchmark must not disturb what it measures).
void pause_for(Millis time) {
  const auto until = Clock::now() + time;
  for (auto left = time; left > 0ms;
       left = std::chrono::duration_cast<Millis>(until - Clock::now())) {
    poll(nullptr, 0, static_cast<int>(left.count()));
  }
}

// --- The game folder ---------------------------------------------------------------------------

std::string shipped_screen(const std::string& name) {
  std::ifstream in(std::string(VOCAST_SOURCE_DIR) + "/screens/" + name, std::ios::binary);
  if (!in) fail("no screen file " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A character of the main game who carries no weapon and no armour, so that the shops sell.
gamedata::PlayerRecord character(const std::string& name, const std::string& on_hand) {
  gamedata::PlayerRecord r = e2e::sample_player(name);
  r.money_on_hand = on_hand;
  r.flags = std::string(19, ' ') + "|";
  r.weapon = e2e::padded("None", 19);
  r.armour = e2e::padded("None", 19);
  r.weapon_power = "2";
  r.armour_power = "1";
  return r;
}

// A game folder for `nodes` nodes with the castle's shipped screens. Ten characters of other
// players come first, then one character per node (node n's caller is "Caller n", playing
// "Hero n"). TheDate.Dat holds today, so the daily maintenance is not due.
void write_game(const e2e::GameFolder& game, int nodes, const std::string& on_hand = "1000") {
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<gamedata::PlayerRecord> players;
  for (int i = 1; i <= 10; ++i) {
    const std::string name = "Player" + std::to_string(i);
    names.emplace_back("Someone " + std::to_string(i), name);
    players.push_back(character(name, "700"));
  }
  for (int n = 1; n <= nodes; ++n) {
    const std::string node = std::to_string(n);
    e2e::LinkFile link;
    link.drop_file = "NODE" + node + "\\DOOR32.SYS";
    game.write("LINKTO." + node, e2e::link_file(link));
    e2e::Door32 drop;
    drop.handle = kCallerFd;
    drop.bbs_name = "Bench BBS";
    drop.user_record = n;
    drop.real_name = "Caller " + node;
    drop.alias = "caller" + node;
    drop.node = n;
    game.write("NODE" + node + "/DOOR32.SYS", e2e::door32_sys(drop));
    game.write("SETUP." + node, e2e::setup_cfg("NEWS.ASC", "20", "3", ""));
    game.write("TimeLeft." + node, e2e::time_left_file(45, 7));
    names.emplace_back("Caller " + node, "Hero " + node);
    players.push_back(character("Hero " + node, on_hand));
  }
  game.write("NAMELIST.DAT", e2e::name_list(names));
  game.write("PLAYERS.DAT", e2e::players_dat(players));
  game.write("TheDate.Dat", e2e::today() + "\r\n");
  game.write("vocast.cfg", "CASTLE\\\r\n");
  for (const char* name : {"alku.cns", "castle.cns", "rbank.cns", "cyard.cns", "cweapon.cns",
                           "cAseet.cns", "darmor.cns", "dsuojat.cns", "lroom.cns", "tower.cns"}) {
    game.write(std::string("CASTLE/") + name, shipped_screen(name));
  }
}

// --- Processes ---------------------------------------------------------------------------------

// Starts `argv` in `folder` with standard input, output and error on /dev/null unless given, and
// `caller_end` (when not -1) as descriptor 5. Every other descriptor stays behind.
pid_t spawn(const std::vector<std::string>& words, const fs::path& folder, int caller_end = -1,
            int in_fd = -1, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (caller_end >= 0) posix_spawn_file_actions_adddup2(&actions, caller_end, kCallerFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) fail("cannot start " + words[0] + ": " + std::strerror(failed));
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// A descriptor number no child set-up step can overwrite, close-on-exec.
int lifted(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 100);
  close(fd);
  return high;
}

// The caller's end of a line: what came so far, and waits for more that block in poll().
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { hang_up(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("the caller cannot send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Until `count` bytes have come in all.
  bool read_to(std::size_t count, Millis deadline = kDeadline) {
    const auto until = Clock::now() + deadline;
    while (received_.size() < count)
      if (!read_some(until)) return false;
    return true;
  }
  // Until `text` has come after `from`; the end of the text is returned.
  std::optional<std::size_t> read_until(std::string_view text, std::size_t from,
                                        Millis deadline = kDeadline) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      const std::size_t at = received_.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (!read_some(until)) return std::nullopt;
    }
  }
  // Until nothing more comes for `quiet`.
  void settle(Millis quiet) {
    while (read_some(Clock::now() + quiet)) {
    }
  }

  const std::string& received() const { return received_; }
  int fd() const { return fd_; }

 private:
  bool read_some(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left) + 1);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string received_;
};

// A real door on node `node` of `game`, the caller on a socketpair.
class Door {
 public:
  Door(const e2e::GameFolder& game, int node, std::vector<std::string> options = {})
      : Door(game, node, std::move(options), socket_pair()) {}
  ~Door() { stop(); }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  Caller& caller() { return caller_; }
  pid_t pid() const { return pid_; }

  // The caller hangs up and the door ends (it saves the character and exits).
  void stop() {
    if (pid_ < 0) return;
    caller_.hang_up();
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&p, 1, 5000) != 1) kill(pid_, SIGKILL);
    if (pidfd >= 0) close(pidfd);
    reap(pid_);
    pid_ = -1;
  }

 private:
  static std::string watch_socket(const e2e::GameFolder& game, int node) {
    return (game.path() / ("NODE" + std::to_string(node)) / "watch.sock").string();
  }
  static std::pair<int, int> socket_pair() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair failed");
    return {lifted(pair[0]), lifted(pair[1])};
  }
  Door(const e2e::GameFolder& game, int node, std::vector<std::string> options,
       std::pair<int, int> ends)
      : caller_(ends.first) {
    // Each node's watch socket in its own game folder: doors of different boards share node
    // numbers here, and other runs on this machine keep theirs.
    std::vector<std::string> words{VOCAST_BINARY, "N" + std::to_string(node),
                                   "--watch_socket=" + watch_socket(game, node)};
    words.insert(words.end(), options.begin(), options.end());
    pid_ = spawn(words, game.path(), ends.second);
    close(ends.second);
  }

  Caller caller_;
  pid_t pid_ = -1;
};

// Waits for `text` after `from` in what the door sent, or stops the benchmark.
std::size_t expect(Caller& caller, std::string_view text, std::size_t from) {
  const auto end = caller.read_until(text, from);
  if (!end) {
    const std::string& got = caller.received();
    fail("never received \"" + std::string(text) +
         "\"; last bytes: " + got.substr(got.size() > 300 ? got.size() - 300 : 0));
  }
  return *end;
}

// Through the welcome screen into the castle menu, up to its settled prompt.
void enter_castle(Door& door) {
  expect(door.caller(), kPause, 0);
  door.caller().settle(100ms);
  door.caller().send(" ");
  expect(door.caller(), kPrompt, 0);
  door.caller().settle(100ms);
}

// The bytes a key brings at a settled prompt, up to the next settled prompt.
std::string answer_to(Caller& caller, std::string_view key) {
  const std::size_t mark = caller.received().size();
  caller.send(key);
  expect(caller, kPrompt, mark);
  caller.settle(150ms);
  return caller.received().substr(mark);
}

// Sends `key` and reads exactly `expected`; the time from the send to its first byte and to its
// last.
std::pair<double, double> timed_answer(Caller& caller, std::string_view key,
                                       const std::string& expected) {
  const std::size_t mark = caller.received().size();
  const auto start = Clock::now();
  caller.send(key);
  if (!caller.read_to(mark + 1)) fail("no answer to a key");
  const double first = seconds_since(start);
  if (!caller.read_to(mark + expected.size())) fail("the answer to a key was cut short");
  const double last = seconds_since(start);
  if (caller.received().compare(mark, std::string::npos, expected) != 0)
    fail("the door answered a key with other bytes than before");
  return {first, last};
}

// CPU time used by a process so far: nanoseconds on the processor from schedstat, or clock ticks
// from stat where the kernel keeps no schedstat.
double cpu_seconds(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream sched(proc + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) fail("cannot read " + proc + "/stat");
  std::vector<std::string> fields;
  std::size_t at = close_paren + 2;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // utime and stime are the 14th and 15th fields; the list starts at the 3rd.
  const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A memory figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when not there.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// --- The echo process --------------------------------------------------------------------------

// The benchmark's own minimal answering process: it waits in poll() for the caller, reads what
// came, and sends back each byte, or for a byte with a reply of its own the reply's pieces, one
// send each.
class EchoProcess {
 public:
  explicit EchoProcess(std::map<char, std::vector<std::string>> replies) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair failed");
    pid_ = fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      close(pair[0]);
      serve(pair[1], replies);
    }
    close(pair[1]);
    caller_.emplace(pair[0]);
  }
  ~EchoProcess() {
    caller_.reset();
    reap(pid_);
  }
  EchoProcess(const EchoProcess&) = delete;
  EchoProcess& operator=(const EchoProcess&) = delete;
  Caller& caller() { return *caller_; }

 private:
  [[noreturn]] static void serve(int fd, const std::map<char, std::vector<std::string>>& replies) {
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) _exit(0);
      for (ssize_t i = 0; i < n; ++i) {
        const auto reply = replies.find(buffer[i]);
        if (reply == replies.end()) {
          ::send(fd, &buffer[i], 1, MSG_DONTWAIT | MSG_NOSIGNAL);
          continue;
        }
        for (const std::string& piece : reply->second)
          ::send(fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    }
  }

  pid_t pid_ = -1;
  std::optional<Caller> caller_;
};

// --- The door's sends, one by one --------------------------------------------------------------

// The same visit with the caller on standard input and output, output into a pipe in packet
// mode: every write of the door is read back as one piece. Gives the pieces the door sends for
// each of `keys`, typed at settled prompts after the welcome screen.
std::vector<std::vector<std::string>> door_sends(const e2e::GameFolder& game,
                                                 const std::vector<std::string>& keys) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC | O_DIRECT) != 0) fail("pipe failed");
  const int keys_fd = lifted(in[1]);
  const int pieces_fd = lifted(out[0]);
  const int door_in = lifted(in[0]);
  const int door_out = lifted(out[1]);
  const pid_t pid = spawn({VOCAST_BINARY, "N1", "--line=stdio",
                           "--watch_socket=" + (game.path() / "NODE1" / "watch.sock").string()},
                          game.path(), -1, door_in, door_out);
  close(door_in);
  close(door_out);

  std::vector<std::string> pieces;
  std::string all;
  auto read_until_quiet = [&](std::string_view text, Millis quiet) {
    for (;;) {
      pollfd p{pieces_fd, POLLIN, 0};
      const bool seen = all.find(text) != std::string::npos;
      if (poll(&p, 1, seen ? static_cast<int>(quiet.count()) : 10'000) <= 0) {
        if (!seen) fail("the door on standard output never sent \"" + std::string(text) + "\"");
        return;
      }
      char buffer[65536];
      const ssize_t n = read(pieces_fd, buffer, sizeof buffer);
      if (n <= 0) fail("the door on standard output ended early");
      pieces.emplace_back(buffer, static_cast<std::size_t>(n));
      all += pieces.back();
    }
  };
  auto type = [&](std::string_view key) {
    if (write(keys_fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
      fail("cannot type on standard input");
  };
  read_until_quiet(kPause, 150ms);
  type(" ");
  all.clear();
  read_until_quiet(kPrompt, 150ms);
  std::vector<std::vector<std::string>> sends;
  for (const std::string& key : keys) {
    pieces.clear();
    all.clear();
    type(key);
    read_until_quiet(kPrompt, 150ms);
    sends.push_back(pieces);
  }
  close(keys_fd);
  close(pieces_fd);
  reap(pid);
  return sends;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// --- The figures -------------------------------------------------------------------------------

struct Options {
  int runs = 51;
  int seconds = 60;
  int nodes = 200;
};

struct Row {
  std::string figure;
  std::string door;
  std::string baseline;
  std::string ratio;
  std::string goal;
  bool met;
};

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string micros(double seconds) {
  return format(seconds < 0.01 ? "%.0f us" : "%.2f ms",
                seconds < 0.01 ? seconds * 1e6 : seconds * 1e3);
}

Row start_up(const Options& options) {
  e2e::GameFolder game;
  write_game(game, 1);
  // The welcome screen as the door sends it, up to the key it waits for.
  std::string welcome;
  {
    Door door(game, 1);
    expect(door.caller(), kPause, 0);
    door.caller().settle(200ms);
    welcome = door.caller().received();
  }
  std::vector<double> door_times;
  std::vector<double> true_times;
  for (int i = 0; i < options.runs; ++i) {
    {
      const auto start = Clock::now();
      Door door(game, 1);
      if (!door.caller().read_to(welcome.size())) fail("the welcome screen was cut short");
      door_times.push_back(seconds_since(start));
      if (door.caller().received().compare(0, welcome.size(), welcome) != 0)
        fail("the welcome screen changed between runs");
    }
    const auto start = Clock::now();
    reap(spawn({"/bin/true"}, game.path()));
    true_times.push_back(seconds_since(start));
  }
  const double door = median(door_times);
  const double base = median(true_times);
  return {"start-up to the welcome screen (10 players)",
          micros(door),
          micros(base) + " (/bin/true)",
          format("%.2fx", door / base),
          "at most 5x",
          door <= 5 * base};
}

// Key echo and menu move over one door and one echo process.
std::vector<Row> keys_at_the_menu(const Options& options) {
  e2e::GameFolder game;
  write_game(game, 1);
  const std::vector<std::vector<std::string>> sends = door_sends(game, {"c", "g"});

  Door door(game, 1);
  enter_castle(door);
  Caller& caller = door.caller();
  const std::string redraw = answer_to(caller, "z");  // an unknown key: echo and the menu again
  const std::string to_courtyard = answer_to(caller, "c");
  const std::string to_menu = answer_to(caller, "g");
  if (redraw.empty() || redraw[0] != 'z') fail("the key at the menu was not echoed first");
  if (joined(sends[0]) != to_courtyard || joined(sends[1]) != to_menu)
    fail("the door sends other bytes on standard output than on its socket");

  EchoProcess echo({{'c', sends[0]}});
  std::vector<double> door_echo, base_echo, door_move, base_move;
  for (int i = 0; i < options.runs; ++i) {
    door_echo.push_back(timed_answer(caller, "z", redraw).first);
    base_echo.push_back(timed_answer(echo.caller(), "z", "z").first);
    door_move.push_back(timed_answer(caller, "c", to_courtyard).second);
    timed_answer(caller, "g", to_menu);
    base_move.push_back(timed_answer(echo.caller(), "c", to_courtyard).second);
  }
  const double de = median(door_echo), be = median(base_echo);
  const double dm = median(door_move), bm = median(base_move);
  return {
      {"key echo at the menu prompt", micros(de), micros(be) + " (echo process)",
       format("%.2fx", de / be), "at most 2x", de <= 2 * be},
      {"menu move to the courtyard (" + std::to_string(to_courtyard.size()) + " bytes, " +
           std::to_string(sends[0].size()) + " sends)",
       micros(dm), micros(bm) + " (same sends)", format("%.2fx", dm / bm), "at most 3x",
       dm <= 3 * bm},
  };
}

// A loop that polls the same kinds of descriptors as the door (its socket and a pipe) without
// ever blocking, until a byte comes on the socket.
pid_t busy_poller(int& caller_end) {
  int pair[2];
  int signal_pipe[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      pipe2(signal_pipe, O_CLOEXEC) != 0)
    fail("socketpair failed");
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    close(pair[0]);
    pollfd fds[] = {{pair[1], POLLIN, 0}, {signal_pipe[0], POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 3, 0) > 0 && (fds[0].revents & POLLIN)) _exit(0);
    }
  }
  close(pair[1]);
  close(signal_pipe[0]);
  close(signal_pipe[1]);
  caller_end = pair[0];
  return pid;
}

Row idle(const Options& options) {
  e2e::GameFolder game;
  write_game(game, 1);
  Door door(game, 1);
  enter_castle(door);
  int busy_caller = -1;
  const pid_t busy = busy_poller(busy_caller);
  const double door_before = cpu_seconds(door.pid());
  const double busy_before = cpu_seconds(busy);
  pause_for(Millis(options.seconds * 1000));
  const double door_cpu = cpu_seconds(door.pid()) - door_before;
  const double busy_cpu = cpu_seconds(busy) - busy_before;
  if (send(busy_caller, "x", 1, MSG_NOSIGNAL) != 1) fail("the busy loop ended early");
  reap(busy);
  close(busy_caller);
  // The door is still at its prompt: a key redraws the menu.
  answer_to(door.caller(), "z");
  const double ratio = door_cpu / busy_cpu;
  return {"idle at the menu prompt for " + std::to_string(options.seconds) + " s",
          format("%.4f s CPU", door_cpu),
          format("%.2f s CPU (busy poll)", busy_cpu),
          format("%.4f%%", ratio * 100),
          "under 0.1%",
          ratio < 0.001};
}

std::vector<Row> many_nodes(const Options& options) {
  constexpr int kNodesPerGame = 50;
  std::vector<std::unique_ptr<e2e::GameFolder>> games;
  std::vector<std::unique_ptr<Door>> doors;
  for (int i = 0; i < options.nodes; ++i) {
    if (i % kNodesPerGame == 0) {
      games.push_back(std::make_unique<e2e::GameFolder>());
      write_game(*games.back(), std::min(kNodesPerGame, options.nodes - i));
    }
    doors.push_back(std::make_unique<Door>(*games.back(), i % kNodesPerGame + 1));
  }
  for (auto& door : doors) expect(door->caller(), kPause, 0);
  for (auto& door : doors) door->caller().send(" ");
  for (auto& door : doors) expect(door->caller(), kPrompt, 0);
  pause_for(500ms);
  for (auto& door : doors) door->caller().settle(1ms);

  std::vector<double> before;
  for (auto& door : doors) before.push_back(cpu_seconds(door->pid()));
  pause_for(Millis(options.seconds * 1000));
  double total = 0;
  long rss = 0;
  long hwm = 0;
  for (std::size_t i = 0; i < doors.size(); ++i) {
    total += cpu_seconds(doors[i]->pid()) - before[i];
    rss = std::max(rss, status_kib(doors[i]->pid(), "VmRSS"));
    hwm = std::max(hwm, status_kib(doors[i]->pid(), "VmHWM"));
  }
  const std::string nodes = std::to_string(options.nodes) + " doors";
  Row cpu{nodes + " idle for " + std::to_string(options.seconds) + " s",
          format("%.3f s CPU in all", total),
          "-",
          "-",
          "under 1 s",
          total < 1.0};
  Row memory{nodes + ": largest resident",
             format("%.2f MiB", static_cast<double>(rss) / 1024),
             format("peak %.2f MiB", static_cast<double>(hwm) / 1024),
             "-",
             "at most 8 MiB",
             rss > 0 && hwm > 0 && hwm <= 8 * 1024};
  return {cpu, memory};
}

// A whole visit: the stats, both dealers, the Key, the quest up to Vorne's offer, the bank (a
// deposit, a withdrawal, a transfer) and the daily news; the door's peak resident memory before
// it leaves.
Row whole_visit(const Options& options) {
  std::vector<double> peaks;
  for (int run = 0; run < options.runs; ++run) {
    e2e::GameFolder game;
    write_game(game, 1, "102600");
    Door door(game, 1);
    enter_castle(door);
    Caller& caller = door.caller();
    std::size_t mark = caller.received().size();
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"v", kPause},
        {" ", kPrompt},
        {"c", "The Castle Courtyard"},
        {"c", "The Weapon Dealer"},
        {"b", "The Weapon Dealer's Wares"},
        {"2", "Here you go"},
        {" ", "The Weapon Dealer"},
        {"s", "I'll pay"},
        {"y", "The Weapon Dealer"},
        {"g", "The Castle Courtyard"},
        {"d", "The Armour Dealer"},
        {"b", "The Armour Dealer's Wares"},
        {"a", "The Armour Dealer"},
        {"g", "The Castle Courtyard"},
        {"t", "It costs you only"},
        {"y", "Great! Here you are"},
        {" ", "The Castle Courtyard"},
        {"g", "The Main Hall of Vorne's Castle"},
        {"l", "The Library Room"},
        {"o", "Do you wish to push it?"},
        {"y", "You push the button"},
        {" ", "You hear a strange noise from the Tower"},
        {" ", "The Library Room"},
        {"g", "The Main Hall of Vorne's Castle"},
        {"t", "There is a magical door"},
        {"o", "You open the magical door"},
        {" ", "look in his face"},
        {" ", "Who are you?!!"},
        {"n", "GET OUT OF HERE!"},
        {" ", "SPLATS!"},
        {" ", "The Main Hall of Vorne's Castle"},
        {"r", "The Royal Bank of Vorne"},
        {"d", "Deposit ?"},
        {"100\r", "The Royal Bank of Vorne"},
        {"w", "Withdraw ?"},
        {"50\r", "The Royal Bank of Vorne"},
        {"t", "Transfer How much ?"},
        {"10\r", "Transfer to whom?"},
        {"Player3\r", "Do you mean"},
        {"y", "Do you really want to send"},
        {"y", "The Royal Bank of Vorne"},
        {"g", "The Main Hall of Vorne's Castle"},
        {"s", "Do you wish to make an announcement in the daily news?"},
        {"y", "What would you like to say?"},
        {"A fine castle\r", "The Main Hall of Vorne's Castle"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
      caller.send(steps[i].first);
      mark = expect(caller, steps[i].second, mark);
      // A line input drops what was typed ahead of its cursor.
      const bool line_next = i + 1 < steps.size() && steps[i + 1].first.size() > 1;
      if (line_next) mark = expect(caller, "\xDE\b", mark);
    }
    expect(caller, kPrompt, mark);
    peaks.push_back(static_cast<double>(status_kib(door.pid(), "VmHWM")));
  }
  const double peak = median(peaks);
  return {"a whole visit: peak resident", format("%.2f MiB", peak / 1024), "-", "-", "under 8 MiB",
          peak > 0 && peak < 8 * 1024};
}

// find_player for the last of 100,000 records against a plain read of the same file with 64 KiB
// read() calls, in this process, the two taking turns.
Row find_player_scan(const Options& options) {
  constexpr int kRecords = 100'000;
  e2e::GameFolder folder;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(kRecords) * gamedata::RecordLength);
  for (int i = 0; i < kRecords; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%05d", i);
    bytes += gamedata::build_record(character(name, "100"), "5");
  }
  folder.write("PLAYERS.DAT", bytes);
  const std::string path = (folder.path() / "PLAYERS.DAT").string();
  door::install_visit_calls();
  door::visit().DataDir = folder.path().string() + "/";
  door::visit().MaxForestFights = "30";
  door::visit().MaxPlayerFights = "3";

  auto plain_read = [&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path);
    static char buffer[64 * 1024];
    std::size_t total = 0;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      total += static_cast<std::size_t>(n);
    close(fd);
    if (total != bytes.size()) fail("short read of " + path);
  };
  plain_read();  // into the page cache
  std::vector<double> scans;
  std::vector<double> reads;
  for (int i = 0; i < options.runs; ++i) {
    auto start = Clock::now();
    plain_read();
    reads.push_back(seconds_since(start));
    start = Clock::now();
    if (!gamedata::find_player("p99999")) fail("find_player missed the last record");
    scans.push_back(seconds_since(start));
  }
  const double scan = median(scans);
  const double read_time = median(reads);
  return {"find_player, last of 100,000 records", micros(scan), micros(read_time) + " (plain read)",
          format("%.2fx", scan / read_time),      "at most 3x", scan <= 3 * read_time};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<int> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) != 0) return std::nullopt;
      return std::atoi(arg.c_str() + prefix.size());
    };
    if (arg == "--quick") {
      options = {5, 3, 20};
    } else if (auto runs = value("--runs")) {
      options.runs = *runs;
    } else if (auto seconds = value("--seconds")) {
      options.seconds = *seconds;
    } else if (auto nodes = value("--nodes")) {
      options.nodes = *nodes;
    } else {
      std::fprintf(stderr, "usage: %s [--runs=N] [--seconds=S] [--nodes=N] [--quick]\n", argv[0]);
      return 2;
    }
  }
  if (options.runs < 1 || options.seconds < 1 || options.seconds > 110 || options.nodes < 1) {
    std::fprintf(stderr, "runs and nodes from 1, seconds from 1 to 110\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  std::vector<Row> rows;
  rows.push_back(start_up(options));
  for (Row& row : keys_at_the_menu(options)) rows.push_back(row);
  rows.push_back(whole_visit(options));
  rows.push_back(idle(options));
  for (Row& row : many_nodes(options)) rows.push_back(row);
  rows.push_back(find_player_scan(options));

  std::printf("| figure | door | baseline | ratio | goal | met |\n|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (const Row& row : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", row.figure.c_str(), row.door.c_str(),
                row.baseline.c_str(), row.ratio.c_str(), row.goal.c_str(), row.met ? "yes" : "NO");
    all_met = all_met && row.met;
  }
  std::printf("median of %d runs; idle figures over %d s\n", options.runs, options.seconds);
  return all_met ? 0 : 1;
}
