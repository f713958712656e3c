/*
 * Builds game folders on disk, starts a program with a socket as its caller's line, and plays that
 * caller while timing answers and reading process figures from /proc. A run goes from write_board
 * through door_words to CallerProcess, which makes a connected socket pair and hands one end to
 * spawn; the other end stays with a Caller. Input gathers in the Caller's one growing buffer, so
 * the helpers mark its length before sending a key and look only past that mark. Setup and
 * protocol errors end the whole run through fail, while read timeouts come back as return values.
 */
#include "bench_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "castle/castle_menu.h"

extern char** environ;

namespace bench {

// Never returns, and later code counts on that: money_in dereferences its optional straight after
// this call. std::exit does not unwind the stack, so destructors of local objects in the calling
// functions do not run.
void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(2);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy because it sorts. An even count averages the middle pair: 1, 2, 4, 9 gives
// mid 2 and (2 + 4) / 2 = 3. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Nearest-rank percentile: the result is one of the measured values, never a blend of two. With 10
// values, 0.5 gives rank 5 and index 4, and 0.95 gives ceil(9.5) = 10 and index 9. A fraction of 0
// takes the smallest value, and a rank past the end is clamped to the largest.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// A signal can end poll early, so the time left is worked out again from a fixed end point instead
// of starting the full pause over. The cast drops fractions of a millisecond, so a remainder below
// 1 ms ends the loop.
void pause_for(Millis time) {
  const auto until = Clock::now() + time;
  for (auto left = time; left > 0ms;
       left = std::chrono::duration_cast<Millis>(until - Clock::now())) {
    poll(nullptr, 0, static_cast<int>(left.count()));
  }
}

// The pattern must consume exactly one double. Text beyond 63 characters is cut off by snprintf.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Switches units at 10 ms: 0.0042 s prints as "4200 us" and 0.025 s as "25.00 ms".
std::string micros(double seconds) {
  return format(seconds < 0.01 ? "%.0f us" : "%.2f ms",
                seconds < 0.01 ? seconds * 1e6 : seconds * 1e3);
}

std::optional<int> int_option(std::string_view arg, std::string_view name) {
  // The length test comes first, so indexing at name.size() stays inside the argument. The name
  // must include its dashes: "--nodes=8" matches "--nodes" and gives 8, while "--nodes" alone or
  // "--nodesize=8" gives nothing.
  if (arg.size() <= name.size() || arg.substr(0, name.size()) != name || arg[name.size()] != '=')
    return std::nullopt;
  // atoi yields 0 for an empty or non-numeric value, so "--nodes=" counts as present with the
  // value 0.
  return std::atoi(std::string(arg.substr(name.size() + 1)).c_str());
}

// --- Game folders ------------------------------------------------------------------------------

namespace {

std::string shipped_screen(const std::string& name) {
  std::ifstream in(std::string(VOCAST_SOURCE_DIR) + "/screens/" + name, std::ios::binary);
  if (!in) fail("no screen file " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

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

// Lays down a complete game folder. Extra names get no player record and filler records get no
// name line, so the two files can be lengthened independently. The nodes' own characters come last
// in both: with 2 extra records, 3 others and 1 node, PLAYERS.DAT holds six records and "Hero 1"
// is the sixth.
void write_board(const e2e::GameFolder& game, const Board& board) {
  std::string names;
  std::string players;
  players.reserve(static_cast<std::size_t>(board.extra_records + board.others + board.nodes) *
                  gamedata::RecordLength);
  // Adds the name line and the player record together, which keeps these characters in the same
  // relative order in both files.
  auto add = [&](const std::string& own, const std::string& name, const std::string& on_hand) {
    names += own + "~" + name + "\r\n";
    const gamedata::PlayerRecord record = character(name, on_hand);
    players += gamedata::build_record(record, record.level);
  };
  for (int i = 1; i <= board.extra_names; ++i)
    names += "Reader " + std::to_string(i) + "~Nobody " + std::to_string(i) + "\r\n";
  for (int i = 1; i <= board.extra_records; ++i) {
    const gamedata::PlayerRecord record = character("Filler" + std::to_string(i), "10");
    players += gamedata::build_record(record, record.level);
  }
  for (int i = 1; i <= board.others; ++i)
    add("Someone " + std::to_string(i), "Player" + std::to_string(i), "700");
  for (int n = 1; n <= board.nodes; ++n) {
    const std::string node = std::to_string(n);
    e2e::LinkFile link;
    link.drop_file = "NODE" + node + "\\DOOR32.SYS";
    game.write("LINKTO." + node, e2e::link_file(link));
    e2e::Door32 drop;
    // The drop file names the descriptor number on which spawn places the caller's socket, so both
    // must keep using the same constant.
    drop.handle = kCallerFd;
    drop.bbs_name = "Bench BBS";
    drop.user_record = n;
    drop.real_name = "Caller " + node;
    drop.alias = "caller" + node;
    drop.node = n;
    game.write("NODE" + node + "/DOOR32.SYS", e2e::door32_sys(drop));
    game.write("SETUP." + node, e2e::setup_cfg("NEWS.ASC", "20", "3", ""));
    game.write("TimeLeft." + node, e2e::time_left_file(45, 7));
    add("Caller " + node, "Hero " + node, board.on_hand);
  }
  game.write("NAMELIST.DAT", names);
  game.write("PLAYERS.DAT", players);
  game.write("TheDate.Dat", e2e::today() + "\r\n");
  game.write("vocast.cfg", "CASTLE\\\r\n");
  for (const char* name : castle::kScreenFiles) {
    game.write(std::string("CASTLE/") + name, shipped_screen(name));
  }
}

// Adds cash and bank money over every record, filler and other players included, so it is a total
// for the whole board rather than for the callers.
long long money_in(const e2e::GameFolder& game) {
  const std::optional<std::string> bytes = game.read("PLAYERS.DAT");
  if (!bytes) fail("no PLAYERS.DAT");
  long long sum = 0;
  // Steps by whole records; a partial record at the end of the file is left out of the sum.
  for (std::size_t at = 0; at + gamedata::RecordLength <= bytes->size();
       at += gamedata::RecordLength) {
    const gamedata::PlayerRecord r =
        gamedata::parse_record(std::string_view(*bytes).substr(at, gamedata::RecordLength));
    sum += gamedata::whole_value(r.money_on_hand) + gamedata::whole_value(r.money_in_bank);
  }
  return sum;
}

// --- Processes ---------------------------------------------------------------------------------

namespace {

// The other host's start: fork, the host's namespaces, then exec (posix_spawn cannot enter them).
pid_t spawn_on_host(const std::vector<std::string>& words, const std::string& folder,
                    int caller_end, pid_t host) {
  // argv needs writable strings, and the copy must outlive the exec because argv points into it.
  // All of this is built before the fork, since allocating memory in the child is not
  // async-signal-safe.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string net = "/proc/" + std::to_string(host) + "/ns/net";
  const std::string mnt = "/proc/" + std::to_string(host) + "/ns/mnt";
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid > 0) return pid;
  // The child: only async-signal-safe calls up to the exec.
  const int net_fd = open(net.c_str(), O_RDONLY | O_CLOEXEC);
  const int mnt_fd = open(mnt.c_str(), O_RDONLY | O_CLOEXEC);
  // Both namespace files are opened before either is entered, because the mount switch can change
  // what /proc paths lead to. chdir follows the switch so that the folder is looked up in the
  // host's own mounts. Failures here exit with 126 and a failed exec with 127; the parent learns
  // of them only through the wait status.
  if (net_fd < 0 || mnt_fd < 0 || setns(net_fd, CLONE_NEWNET) != 0 ||
      setns(mnt_fd, CLONE_NEWNS) != 0 || chdir(folder.c_str()) != 0)
    _exit(126);
  const int null_in = open("/dev/null", O_RDONLY);
  const int null_out = open("/dev/null", O_WRONLY);
  if (null_in < 0 || null_out < 0 || dup2(null_in, 0) < 0 || dup2(null_out, 1) < 0 ||
      dup2(null_out, 2) < 0)
    _exit(126);
  // dup2 leaves the new descriptor without close-on-exec, so kCallerFd survives the exec while the
  // close-on-exec originals vanish.
  if (caller_end >= 0 && dup2(caller_end, kCallerFd) < 0) _exit(126);
  // An ignored SIGPIPE would be inherited across exec, so the default action is put back first.
  signal(SIGPIPE, SIG_DFL);
  execve(argv[0], argv.data(), environ);
  _exit(127);
}

}  // namespace

// Starts words[0] with the standard streams on /dev/null and, when caller_end is not negative,
// that socket at kCallerFd. A host of 0 means this process's own namespaces; any other value is
// the pid whose namespaces the child joins. words must not be empty, and words[0] must be a path
// since PATH is not searched. The caller keeps ownership of caller_end and must reap the returned
// pid.
pid_t spawn(const std::vector<std::string>& words, const std::string& folder, int caller_end,
            pid_t host) {
  if (host != 0) return spawn_on_host(words, folder, caller_end, host);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child before the exec, so a relative program path would be
  // resolved from the game folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
  // posix_spawn returns the error number itself instead of setting errno, which is why strerror is
  // given the result.
  const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) fail("cannot start " + words[0] + ": " + std::strerror(failed));
  return pid;
}

// Returns the raw wait status, to be decoded with WIFEXITED and its relatives, or -1 when waitpid
// fails for a reason other than an interrupting signal.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string floor_program(const std::string& name) {
  return std::string(VOCAST_FLOOR_DIR) + "/" + name;
}

// A stream socket may accept only part of the data, so the loop drops what was taken and sends the
// rest. MSG_NOSIGNAL turns a closed peer into an error return that reaches fail, where SIGPIPE
// would kill the run silently.
void Caller::send(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("the caller cannot send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Resetting the descriptor to -1 makes a second call harmless and keeps a reused number from being
// closed by mistake.
void Caller::hang_up() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// count is a total length of the buffer, not a number of new bytes: to wait for one more byte,
// pass the current size plus 1. The deadline covers all reads together.
bool Caller::read_to(std::size_t count, Millis deadline) {
  const auto until = Clock::now() + deadline;
  while (received_.size() < count)
    if (!read_some(until)) return false;
  return true;
}

// Returns the position just past the match, ready to serve as the next from. Searching the whole
// range again after each read finds text that was split across two reads, and text already in the
// buffer matches without waiting.
std::optional<std::size_t> Caller::read_until(std::string_view text, std::size_t from,
                                              Millis deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    const std::size_t at = received_.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (!read_some(until)) return std::nullopt;
  }
}

// Each arrival restarts the quiet period, so this ends after a gap of that length or when the line
// closes, and has no overall limit.
void Caller::settle(Millis quiet) {
  while (read_some(Clock::now() + quiet)) {
  }
}

// Empties the socket without waiting. True means the line is still open with nothing more to read
// now; false means the peer closed or an error occurred, with earlier bytes kept in the buffer.
bool Caller::take_in() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Waits for one chunk at most. True tells the caller to check its condition again, which after an
// interrupting signal may be without new bytes; false means time ran out, the line closed or an
// error occurred.
bool Caller::read_some(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
  if (left < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // The cast to whole milliseconds rounds down, so one is added to avoid waking before the
  // deadline: 2.7 ms left becomes 2 and polls for 3.
  const int ready = poll(&p, 1, static_cast<int>(left) + 1);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n <= 0) return false;
  received_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

namespace {

// A descriptor number no child set-up step can overwrite, close-on-exec.
int lifted(int fd) {
  // Picks the lowest free number from 100 upwards. The original is closed below, so the caller
  // must use only the returned descriptor.
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 100);
  close(fd);
  return high;
}

// Both ends of a TCP connection over 127.0.0.1: the connecting end first, the accepted second.
void tcp_pair(int pair[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, so the kernel picks a free one at bind, and getsockname writes it into
  // address for the connect below.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    fail("cannot listen on 127.0.0.1");
  pair[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can play both sides because the kernel completes the connection into the listen
  // backlog before accept is called.
  if (pair[0] < 0 || connect(pair[0], reinterpret_cast<sockaddr*>(&address), size) != 0)
    fail("cannot connect to 127.0.0.1");
  pair[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (pair[1] < 0) fail("cannot accept on 127.0.0.1");
  close(listener);
  const int one = 1;
  // The connecting end sends small writes at once for both TCP kinds; only the accepted end
  // differs between them, and the CallerProcess constructor sets that.
  setsockopt(pair[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Shared by the whole process: use_door affects only the door_words calls made after it.
std::string door_binary = VOCAST_BINARY;

}  // namespace

std::optional<Connection> connection_kind(std::string_view name) {
  if (name == "local") return Connection::Local;
  if (name == "tcp") return Connection::Tcp;
  if (name == "tcp-nagle") return Connection::TcpNagle;
  return std::nullopt;
}

CallerProcess::CallerProcess(const std::vector<std::string>& words, const std::string& folder,
                             Connection line, pid_t host) {
  int pair[2];
  if (line == Connection::Local) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair failed");
  } else {
    tcp_pair(pair);
    const int one = 1;
    if (line == Connection::Tcp) setsockopt(pair[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  const int ours = lifted(pair[0]);
  const int theirs = lifted(pair[1]);
  caller_.emplace(ours);
  pid_ = spawn(words, folder, theirs, host);
  // The child must hold the only copy of its end; with this one still open, the Caller would never
  // see end of file when the program exits.
  close(theirs);
}

// Hangs up first so the program can leave by itself, and kills it if it has not ended within 5
// seconds. A pidfd becomes readable when its process exits, which gives a wait with a time limit.
// The pid cannot be reused before reap collects it, so the kill cannot hit another process. A
// second call returns at once.
void CallerProcess::stop() {
  if (pid_ < 0) return;
  caller_->hang_up();
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  pollfd p{pidfd, POLLIN, 0};
  if (pidfd < 0 || poll(&p, 1, 5000) != 1) kill(pid_, SIGKILL);
  if (pidfd >= 0) close(pidfd);
  reap(pid_);
  pid_ = -1;
}

std::vector<std::string> door_words(const e2e::GameFolder& game, int node) {
  // Each node's watch socket in its own game folder: doors of different boards share node
  // numbers here, and other runs on this machine keep theirs.
  const std::string socket =
      (game.path() / ("NODE" + std::to_string(node)) / "watch.sock").string();
  return {door_binary, "N" + std::to_string(node), "--watch_socket=" + socket};
}

std::vector<std::string> door_words(const e2e::GameFolder& game, int node,
                                    const std::filesystem::path& sockets) {
  std::vector<std::string> words = door_words(game, node);
  // Replaces the last word, so the overload above must keep the socket option at the end of its
  // list.
  words.back() = "--watch_socket=" + (sockets / ("node" + std::to_string(node) + ".sock")).string();
  return words;
}

void use_door(const std::string& path) {
  // The door starts in its game folder: a relative path is taken from here.
  door_binary = std::filesystem::absolute(path).string();
}

// Like read_until, but a timeout ends the run and prints up to the last 300 bytes received.
std::size_t expect(Caller& caller, std::string_view text, std::size_t from) {
  const auto end = caller.read_until(text, from);
  if (!end) {
    const std::string& got = caller.received();
    fail("never received \"" + std::string(text) +
         "\"; last bytes: " + got.substr(got.size() > 300 ? got.size() - 300 : 0));
  }
  return *end;
}

// Searches from the start of the buffer, so it suits a fresh Caller only: an earlier prompt would
// match at once.
void enter_castle(Caller& caller) {
  expect(caller, kPause, 0);
  caller.settle(100ms);
  caller.send(" ");
  expect(caller, kPrompt, 0);
  caller.settle(100ms);
}

// The mark is taken before sending, so the prompt already on screen cannot pass for the new one.
// Settling afterwards picks up bytes that trail the prompt.
std::string answer_to(Caller& caller, std::string_view key) {
  const std::size_t mark = caller.received().size();
  caller.send(key);
  expect(caller, kPrompt, mark);
  caller.settle(150ms);
  return caller.received().substr(mark);
}

// Returns the seconds until the first byte and until the full expected length. The line must be
// quiet beforehand, since late bytes from an earlier screen would be timed as this answer. The
// comparison runs to the end of the buffer, so surplus bytes already read also fail.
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
    fail("an answer to a key differs from the one recorded");
  return {first, last};
}

// Prefers schedstat, whose first number is run time in nanoseconds, and falls back to the coarser
// clock ticks in stat: 250 ticks at 100 per second give 2.5.
double cpu_seconds(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream sched(proc + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name in parentheses may itself contain spaces or parentheses, so splitting starts
  // after the last closing one.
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

namespace {

long field_of(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the match, so "Pss" does not pick up "Pss_Anon:". stol skips the
    // padding and stops at the unit: "VmRSS:   1234 kB" gives 1234. A missing file or field gives
    // -1.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

long status_kib(pid_t pid, const std::string& field) {
  return field_of("/proc/" + std::to_string(pid) + "/status", field);
}

long pss_kib(pid_t pid) {
  return field_of("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
}

// rchar counts bytes returned by read calls, including those served from the page cache, so it is
// not a measure of disk traffic.
long long bytes_read(pid_t pid) {
  return field_of("/proc/" + std::to_string(pid) + "/io", "rchar");
}

}  // namespace bench
