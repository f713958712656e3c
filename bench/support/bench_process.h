// What the whole-process benchmarks share: game folders for a board of many nodes, processes
// started with a caller on an inherited socket (the door, or a floor program doing the least the
// same job needs), the caller's end of that socket, and the figures read from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_files.h"
#include "gamedata/player_record.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

inline constexpr int kCallerFd = 5;
inline constexpr Millis kDeadline = 10s;
inline constexpr const char* kPause = "Press any key to continue";
inline constexpr const char* kPrompt = "Enter Your Choice: ";

[[noreturn]] void fail(const std::string& what);
double seconds_since(Clock::time_point start);
double median(std::vector<double> values);
// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction);
// Sleeps without using the processor (the benchmark must not disturb what it measures).
void pause_for(Millis time);
std::string format(const char* pattern, double value);
// "123 us" below 10 ms, "12.34 ms" above.
std::string micros(double seconds);
// The number of the command-line option `name`=N when `arg` is that option.
std::optional<int> int_option(std::string_view arg, std::string_view name);

// --- Game folders ------------------------------------------------------------------------------

// A character of the main game who carries no weapon and no armour, so that the shops sell.
gamedata::PlayerRecord character(const std::string& name, const std::string& on_hand);

// A board: `others` characters of other players come first ("Player1".. in PLAYERS.DAT, "Someone
// 1".. in NAMELIST.DAT), then one character per node (node n's caller is "Caller n", playing
// "Hero n"), with the castle's shipped screens. TheDate.Dat holds today, so the daily maintenance
// is not due.
// `extra_names` lines of callers without a character ("Reader 1~Nobody 1"..) and `extra_records`
// characters nobody plays ("Filler1"..) stand before all of these, so that the callers' lines and
// records come last.
struct Board {
  int nodes = 1;
  int others = 10;
  int extra_names = 0;
  int extra_records = 0;
  std::string on_hand = "1000";
};
void write_board(const e2e::GameFolder& game, const Board& board);
// The sum of money on hand and in the bank over every record of PLAYERS.DAT.
long long money_in(const e2e::GameFolder& game);

// --- Processes ---------------------------------------------------------------------------------

// Starts `words` in `folder`, standard input, output and error on /dev/null, `caller_end` (when
// not -1) as descriptor 5. Every other descriptor stays behind. With a `host` (the pid of a process
// that lives in another board host's network and mount namespaces, as in scripts/cluster-test.sh)
// the process starts in that host's namespaces; 0 is this host.
pid_t spawn(const std::vector<std::string>& words, const std::string& folder, int caller_end = -1,
            pid_t host = 0);
int reap(pid_t pid);
// The path of a floor program built beside the benchmarks (floor_answer, floor_idle, ...).
std::string floor_program(const std::string& name);

// The caller's end of a line: what came so far, and waits for more that block in poll().
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { hang_up(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void send(std::string_view bytes) const;
  void hang_up();
  // Until `count` bytes have come in all.
  bool read_to(std::size_t count, Millis deadline = kDeadline);
  // Until `text` has come after `from`; the end of the text is returned.
  std::optional<std::size_t> read_until(std::string_view text, std::size_t from,
                                        Millis deadline = kDeadline);
  // Until nothing more comes for `quiet`.
  void settle(Millis quiet);
  // Whatever is there now, without waiting; false when the far end has closed.
  bool take_in();

  const std::string& received() const { return received_; }
  void forget() { received_.clear(); }
  int fd() const { return fd_; }

 private:
  bool read_some(Clock::time_point until);
  int fd_;
  std::string received_;
};

// The kind of connection between a caller and its process: a local socketpair (AF_UNIX), or a
// connected TCP pair over 127.0.0.1, the process's end with TCP_NODELAY (as the door sets on a
// TCP line of its own) or without it.
enum class Connection { Local, Tcp, TcpNagle };
// "local", "tcp", "tcp-nagle"; nothing for any other name.
std::optional<Connection> connection_kind(std::string_view name);

// A process with a caller on a connected socket, the process's end as descriptor 5.
class CallerProcess {
 public:
  CallerProcess(const std::vector<std::string>& words, const std::string& folder,
                Connection line = Connection::Local, pid_t host = 0);
  ~CallerProcess() { stop(); }
  CallerProcess(const CallerProcess&) = delete;
  CallerProcess& operator=(const CallerProcess&) = delete;

  Caller& caller() { return *caller_; }
  pid_t pid() const { return pid_; }
  // The caller hangs up and the process ends (a door saves the character and exits).
  void stop();

 private:
  std::optional<Caller> caller_;
  pid_t pid_ = -1;
};

// The real door on node `node` of `game`, its watch socket in the game folder. The door is the
// one built beside the benchmarks unless use_door() named another.
std::vector<std::string> door_words(const e2e::GameFolder& game, int node);
// The same with the watch socket in `sockets` (a folder of this host's own, for a game folder on
// a share).
std::vector<std::string> door_words(const e2e::GameFolder& game, int node,
                                    const std::filesystem::path& sockets);
void use_door(const std::string& path);

// Waits for `text` after `from` in what came, or stops the benchmark.
std::size_t expect(Caller& caller, std::string_view text, std::size_t from);
// Through the welcome screen into the castle menu, up to its settled prompt.
void enter_castle(Caller& caller);
// The bytes a key brings at a settled prompt, up to the next settled prompt.
std::string answer_to(Caller& caller, std::string_view key);
// Sends `key` and reads exactly `expected`; the time from the send to its first byte and to its
// last. Other bytes than `expected` stop the benchmark.
std::pair<double, double> timed_answer(Caller& caller, std::string_view key,
                                       const std::string& expected);

// CPU time a process used so far (schedstat nanoseconds, or clock ticks from stat).
double cpu_seconds(pid_t pid);
// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when not there.
long status_kib(pid_t pid, const std::string& field);
// The proportional set size in KiB (/proc/<pid>/smaps_rollup): the process's own pages plus its
// share of the pages it shares with others; -1 when not there.
long pss_kib(pid_t pid);
// Bytes the process read so far through read() and pread() (/proc/<pid>/io rchar).
long long bytes_read(pid_t pid);

}  // namespace bench
