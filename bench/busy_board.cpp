// A busy board: many callers at once, each on a node of its own, against one caller alone on the
// same board in the same run.
//
//   busy_board [--callers=N] [--seconds=S] [--period=MS] [--hosts=2 [--all-on-b]]
//              [--floors-only | --case=menu|deposit|transfer]
//
// --hosts=2 runs it across two board hosts, inside the cluster of scripts/cluster-test.sh
// (scripts/cluster-bench.sh --busy): the game folder on the GlusterFS volume of the coherent
// profile, the callers of odd nodes on this host (A) and those of even nodes on the other (B), so
// that every transfer goes to the other host's node; the caller alone is node 1, on A.
// --all-on-b puts every caller (the one alone too) on host B instead: one host's many clients.
// --floors-only runs the floors alone (the plain processes' deposits, below), not the door;
// --case=menu|deposit|transfer runs that case of the door alone, without the floors.
//
// Two cases, each first with one caller alone (for 3 S seconds) and then with all N (99) at once
// (for S, 10 seconds), every caller starting its next action every MS (200) milliseconds:
// - menu: a key at the castle menu, the courtyard and back in turn (a screen file each time);
// - deposit: at the bank, 1 deposited and then 1 withdrawn in turn (the key, then the amount),
//   so that every door writes its caller's record of PLAYERS.DAT;
// - transfer: at the bank, 1 sent to the next node's player (amount, name, two answers), so that
//   every door reads the name list and writes two records of PLAYERS.DAT and a mail file.
// For every key the time from its send to the end of its answer; p50, p99 and max; the doors' CPU
// time in all; for the bank's cases, the money in PLAYERS.DAT before and after (it must not
// change) and every record against what the actions done should have made of it (each record
// exact: its money moved by the transfers sent and received, nothing else of it changed). Any
// answer that says the game's files are busy is counted; the goal allows none.
//
// The driver is one poll() loop over every caller's socket, so it never waits on one caller while
// another answers. Its own CPU time and how late it sent the keys it meant to send are printed
// beside the figures, to show it keeps up.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

using namespace bench;

// The end of the castle menu's or the bank's prompt.
const std::string kPromptEnd = std::string(kPrompt) + "\x1b[0;37;40m";
// The line input's cursor: the door then reads the line.
const std::string kCursor = "\xDE\b";

struct Step {
  std::string key;
  std::string answer_end;  // the answer is complete once this has come after the key
};

struct Options {
  int callers = 99;
  int seconds = 10;
  int period_ms = 200;
  int hosts = 1;
  bool all_on_b = false;     // every caller on host B (the other host), none on A
  bool floors_only = false;  // the floors alone, without the door's cases
  std::string only_case;     // one of the door's cases (menu, deposit, transfer), and no floors
};

// One caller's run through its actions: an action is a list of steps, each sent as soon as the
// answer to the one before it is complete; the next action starts a period after this one did.
struct Player {
  std::unique_ptr<CallerProcess> door;
  std::vector<std::vector<Step>> actions;
  std::size_t action = 0;
  std::size_t step = 0;
  bool busy = false;  // a key was sent, its answer not yet complete
  std::size_t mark = 0;
  Clock::time_point sent;
  Clock::time_point next_start;
  int done = 0;          // actions finished, in every phase
  int busy_answers = 0;  // answers that said the game's files are busy
};

// The door's words when the game's files stay locked past its wait.
constexpr std::string_view kFilesBusy = "files are busy";

void count_busy(Player& p) {
  const std::string& got = p.door->caller().received();
  for (std::size_t at = got.find(kFilesBusy); at != std::string::npos;
       at = got.find(kFilesBusy, at + 1))
    ++p.busy_answers;
}

struct Result {
  std::vector<double> latencies;  // every key
  std::vector<double> writes;     // the key that writes PLAYERS.DAT (the bank's cases only)
  std::vector<double> lateness;   // how late the driver started an action
  double door_cpu = 0;
  double driver_cpu = 0;
  double wall = 0;
  int actions = 0;
};

double own_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void send_step(Player& p) {
  Caller& caller = p.door->caller();
  p.mark = caller.received().size();
  p.sent = Clock::now();
  caller.send(p.actions[p.action].at(p.step).key);
  p.busy = true;
}

// Drives `players` for `seconds`; the first actions start spread over one period.
Result drive(std::vector<Player*> players, const Options& options, bool write_last_step) {
  const Millis period(options.period_ms);
  Result result;
  std::vector<double> cpu_before;
  for (Player* p : players) cpu_before.push_back(cpu_seconds(p->door->pid()));
  const double driver_before = own_cpu();
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  // The first period warms up: its keys are not timed.
  const auto timed_from = start + period;
  for (std::size_t i = 0; i < players.size(); ++i) {
    players[i]->next_start =
        start + period * static_cast<long>(i) / static_cast<long>(players.size());
    players[i]->busy = false;
  }

  std::vector<pollfd> fds(players.size());
  for (;;) {
    const auto now = Clock::now();
    bool anyone_busy = false;
    auto next = end;
    for (Player* p : players) {
      if (!p->busy && now < end && p->next_start <= now) {
        if (now >= timed_from)
          result.lateness.push_back(std::chrono::duration<double>(now - p->next_start).count());
        p->step = 0;
        p->next_start += period;
        if (p->next_start < now) p->next_start = now;  // behind: the missed starts are dropped
        send_step(*p);
        ++result.actions;
      }
      anyone_busy = anyone_busy || p->busy;
      if (!p->busy) next = std::min(next, p->next_start);
    }
    if (now >= end && !anyone_busy) break;
    for (std::size_t i = 0; i < players.size(); ++i)
      fds[i] = pollfd{players[i]->door->caller().fd(), POLLIN, 0};
    // To the microsecond: poll()'s milliseconds would make the driver late by up to one.
    const long long wait_ns =
        now >= end
            ? 10'000'000'000LL
            : std::max<long long>(
                  0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now())
                         .count());
    const timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000),
                           static_cast<long>(wait_ns % 1'000'000'000)};
    const int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) fail("poll failed");
    if (ready == 0 && now >= end && anyone_busy) {
      for (Player* p : players) {
        if (!p->busy) continue;
        const std::string& got = p->door->caller().received();
        fail("a door stopped answering \"" + p->actions[p->action][p->step].key +
             "\"; last bytes: " + got.substr(got.size() > 300 ? got.size() - 300 : 0));
      }
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Player& p = *players[i];
      Caller& caller = p.door->caller();
      if (!caller.take_in()) fail("a door hung up");
      if (!p.busy) continue;
      const Step& step = p.actions[p.action][p.step];
      if (caller.received().find(step.answer_end, p.mark) == std::string::npos) continue;
      const double latency = seconds_since(p.sent);
      const bool last = p.step + 1 == p.actions[p.action].size();
      if (p.sent >= timed_from) {
        result.latencies.push_back(latency);
        if (last && write_last_step) result.writes.push_back(latency);
      }
      p.busy = false;
      if (!last) {
        ++p.step;
        send_step(p);
      } else {
        p.action = (p.action + 1) % p.actions.size();
        ++p.done;
        count_busy(p);
        caller.forget();  // keeps the driver's searches short
      }
    }
  }
  result.wall = seconds_since(start);
  result.driver_cpu = own_cpu() - driver_before;
  for (std::size_t i = 0; i < players.size(); ++i)
    result.door_cpu += cpu_seconds(players[i]->door->pid()) - cpu_before[i];
  return result;
}

enum class Kind { Menu, Deposit, Transfer };

struct Case {
  std::string name;
  Kind kind;
  // Whether the figure is the last key of each action (the one that writes PLAYERS.DAT).
  bool writes() const { return kind != Kind::Menu; }
};

void report(const Case& c, int callers, const Result& r, const Result& alone) {
  const std::vector<double>& l = c.writes() ? r.writes : r.latencies;
  const std::vector<double>& a = c.writes() ? alone.writes : alone.latencies;
  const double p99 = percentile(l, 0.99), alone_p99 = percentile(a, 0.99);
  std::printf("| %s | %d | %d | %s | %s | %s | %.2fx | %.2f s (%.0f%% of a CPU) | %.0f%% | %s |\n",
              c.name.c_str(), callers, static_cast<int>(l.size()),
              micros(percentile(l, 0.5)).c_str(), micros(p99).c_str(),
              micros(percentile(l, 1.0)).c_str(), p99 / alone_p99, r.door_cpu,
              100 * r.door_cpu / r.wall, 100 * r.driver_cpu / r.wall,
              micros(percentile(r.lateness, 0.99)).c_str());
}

std::vector<gamedata::PlayerRecord> records_in(const e2e::GameFolder& game) {
  const std::optional<std::string> bytes = game.read("PLAYERS.DAT");
  if (!bytes) fail("no PLAYERS.DAT");
  std::vector<gamedata::PlayerRecord> records;
  for (std::size_t at = 0; at + gamedata::RecordLength <= bytes->size();
       at += gamedata::RecordLength)
    records.push_back(
        gamedata::parse_record(std::string_view(*bytes).substr(at, gamedata::RecordLength)));
  return records;
}

// How many records differ from what the actions done made of them: node n's caller plays record
// n; a transfer moves 1 from its sender to the next node's player; a deposit or a withdrawal
// moves money between the hand and the bank of one record. Apart from the money and the flags
// (where a visit marks itself), nothing of a record changes.
int records_wrong(const std::vector<gamedata::PlayerRecord>& before,
                  const std::vector<gamedata::PlayerRecord>& after,
                  const std::vector<Player>& players, Kind kind) {
  if (before.size() != after.size() || before.size() != players.size()) return -1;
  const std::size_t n = players.size();
  int wrong = 0;
  for (std::size_t i = 0; i < n; ++i) {
    long long moved = 0;
    if (kind == Kind::Transfer) moved = players[(i + n - 1) % n].done - players[i].done;
    const auto total = [](const gamedata::PlayerRecord& r) {
      return gamedata::whole_value(r.money_on_hand) + gamedata::whole_value(r.money_in_bank);
    };
    gamedata::PlayerRecord rest = after[i];
    rest.money_on_hand = before[i].money_on_hand;
    rest.money_in_bank = before[i].money_in_bank;
    rest.flags = before[i].flags;  // the visit marks the day's visit there
    if (total(after[i]) != total(before[i]) + moved || !(rest == before[i])) {
      if (wrong < 3) {
        std::printf("record %zu (%s): %s on hand, %s in the bank, %lld expected in all\n", i + 1,
                    after[i].name.c_str(), after[i].money_on_hand.c_str(),
                    after[i].money_in_bank.c_str(), total(before[i]) + moved);
      }
      ++wrong;
    }
  }
  return wrong;
}

// The floors of a busy board: `callers` plain processes (odd ones here, even ones on `host_b` when
// given, or all there with `all_on_b`), process i doing `step(i)` every period for `seconds`: the
// file work of a deposit or a transfer with plain system calls, so that what the file system
// itself makes of that many writers of its files shows without the door. Returns every step's
// time, in seconds.
enum class Sync { Fsync, Fdatasync, Dsync, None };

std::vector<double> run_floor(int callers, int seconds, int period_ms, pid_t host_b, bool all_on_b,
                              const std::function<bool(int)>& step) {
  const std::string net = "/proc/" + std::to_string(host_b) + "/ns/net";
  const std::string mnt = "/proc/" + std::to_string(host_b) + "/ns/mnt";
  const auto start = Clock::now() + 200ms;  // every process is up by then
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < callers; ++i) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
      close(out[0]);
      if (host_b != 0 && (all_on_b || i % 2 == 1)) {
        const int net_fd = open(net.c_str(), O_RDONLY | O_CLOEXEC);
        const int mnt_fd = open(mnt.c_str(), O_RDONLY | O_CLOEXEC);
        if (net_fd < 0 || mnt_fd < 0 || setns(net_fd, CLONE_NEWNET) != 0 ||
            setns(mnt_fd, CLONE_NEWNS) != 0)
          _exit(3);
      }
      std::vector<double> times;
      auto next = start + Millis(period_ms) * i / callers;
      const auto end = start + std::chrono::seconds(seconds);
      while (next < end) {
        pause_for(std::chrono::duration_cast<Millis>(next - Clock::now()));
        const auto began = Clock::now();
        if (!step(i)) _exit(4);
        times.push_back(seconds_since(began));
        next += Millis(period_ms);
        if (next < Clock::now()) next = Clock::now();
      }
      const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
      _exit(write(out[1], times.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 5);
    }
    close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  std::vector<double> all;
  for (auto [pid, fd] : children) {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read a floor process's times");
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (reap(pid) != 0) fail("a floor process failed");
    for (std::size_t at = 0; at + sizeof(double) <= bytes.size(); at += sizeof(double)) {
      double t;
      std::memcpy(&t, bytes.data() + at, sizeof t);
      all.push_back(t);
    }
  }
  return all;
}

bool lock_record(int fd, off_t at) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = gamedata::RecordLength;
  return fcntl(fd, F_SETLKW, &lock) == 0;
}

// A deposit's file work: open PLAYERS.DAT, lock record i, read it, write it back, make it
// durable as `sync` says, close.
bool floor_deposit(const std::string& players, int i, Sync sync) {
  const off_t at = static_cast<off_t>(i) * gamedata::RecordLength;
  const int fd = open(players.c_str(), O_RDWR | O_CLOEXEC | (sync == Sync::Dsync ? O_DSYNC : 0));
  char record[gamedata::RecordLength];
  const bool ok = fd >= 0 && lock_record(fd, at) &&
                  pread(fd, record, sizeof record, at) == static_cast<ssize_t>(sizeof record) &&
                  pwrite(fd, record, sizeof record, at) == static_cast<ssize_t>(sizeof record) &&
                  (sync != Sync::Fsync || fsync(fd) == 0) &&
                  (sync != Sync::Fdatasync || fdatasync(fd) == 0);
  if (fd >= 0) close(fd);
  return ok;
}

// A transfer's file work, from process i's record to the next one's (`callers` records in all):
// both records locked in their order and read, one listing of the journals' folder, the journal
// written and made durable, the mail line appended and made durable, both records written
// durably (O_DSYNC, as the door writes them), the journal emptied and made durable.
bool floor_transfer(const e2e::GameFolder& game, int i, int callers) {
  const std::string players = (game / "PLAYERS.DAT").string();
  const std::string folder = (game / "floor-journals").string();
  const std::string journal = folder + "/journal." + std::to_string(i + 1);
  const int to = (i + 1) % callers;
  const std::string mail = (game / ("MAIL." + std::to_string(to + 1))).string();
  const off_t first = static_cast<off_t>(std::min(i, to)) * gamedata::RecordLength;
  const off_t second = static_cast<off_t>(std::max(i, to)) * gamedata::RecordLength;
  const int fd = open(players.c_str(), O_RDWR | O_CLOEXEC | O_DSYNC);
  char records[2][gamedata::RecordLength];
  constexpr auto kRecord = static_cast<ssize_t>(gamedata::RecordLength);
  bool ok = fd >= 0 && lock_record(fd, first) && lock_record(fd, second) &&
            pread(fd, records[0], kRecord, first) == kRecord &&
            pread(fd, records[1], kRecord, second) == kRecord;
  if (ok) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    ok = dir != nullptr;
    while (ok && readdir(dir.get()) != nullptr) {
    }
  }
  const std::string entry(1100, 'j');
  const std::string line(47, 'm');
  int journal_fd = -1;
  if (ok) {
    journal_fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ok = journal_fd >= 0 &&
         pwrite(journal_fd, entry.data(), entry.size(), 0) == static_cast<ssize_t>(entry.size()) &&
         fsync(journal_fd) == 0;
  }
  if (ok) {
    const int mail_fd = open(mail.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ok = mail_fd >= 0 &&
         write(mail_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
         fsync(mail_fd) == 0;
    if (mail_fd >= 0) close(mail_fd);
  }
  ok = ok && pwrite(fd, records[0], kRecord, first) == kRecord &&
       pwrite(fd, records[1], kRecord, second) == kRecord && ftruncate(journal_fd, 0) == 0 &&
       fsync(journal_fd) == 0;
  if (journal_fd >= 0) close(journal_fd);
  if (fd >= 0) close(fd);
  return ok;
}

void report_floor(const char* name, const std::vector<double>& alone,
                  const std::vector<double>& busy, int callers) {
  for (const auto* l : {&alone, &busy}) {
    std::printf("| %s | %d | %d | %s | %s | %s | %.2fx | | | |\n", name, l == &alone ? 1 : callers,
                static_cast<int>(l->size()), micros(percentile(*l, 0.5)).c_str(),
                micros(percentile(*l, 0.99)).c_str(), micros(percentile(*l, 1.0)).c_str(),
                percentile(*l, 0.99) / percentile(alone, 0.99));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (auto n = bench::int_option(arg, "--callers")) {
      options.callers = *n;
    } else if (auto s = bench::int_option(arg, "--seconds")) {
      options.seconds = *s;
    } else if (auto p = bench::int_option(arg, "--period")) {
      options.period_ms = *p;
    } else if (auto h = bench::int_option(arg, "--hosts")) {
      options.hosts = *h;
    } else if (arg == "--all-on-b") {
      options.all_on_b = true;
    } else if (arg == "--floors-only") {
      options.floors_only = true;
    } else if (arg.starts_with("--case=")) {
      options.only_case = arg.substr(7);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--callers=N] [--seconds=S] [--period=MS] [--hosts=2 [--all-on-b]] "
                   "[--floors-only | --case=menu|deposit|transfer]\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.callers < 2 || options.seconds < 1 || options.seconds > 30 || options.period_ms < 1) {
    std::fprintf(
        stderr,
        "callers from 2, seconds from 1 to 30 (the others idle meanwhile), a period from 1 ms\n");
    return 2;
  }
  const char* coherent = std::getenv("VOCAST_CLUSTER_COHERENT");
  const char* other = std::getenv("VOCAST_CLUSTER_OTHER_HOST");
  if ((options.hosts != 1 || options.all_on_b) && (options.hosts != 2 || !coherent || !other)) {
    std::fprintf(stderr,
                 "--hosts=2 runs inside the cluster only (scripts/cluster-bench.sh --busy)\n");
    return 2;
  }
  const pid_t host_b = options.hosts == 2 ? static_cast<pid_t>(std::atol(other)) : 0;
  // The watch sockets stay on this host's own file system.
  e2e::GameFolder sockets;
  signal(SIGPIPE, SIG_IGN);
  if (options.hosts == 2)
    std::printf(
        "across two hosts on GlusterFS (%s): %s\n\n", coherent,
        options.all_on_b ? "every caller on host B" : "odd nodes on host A, even nodes on B");
  std::printf(
      "| case | callers | keys timed | p50 | p99 | max | p99 / alone | doors' CPU | "
      "driver's CPU | driver late (p99) |\n|---|---|---|---|---|---|---|---|---|---|\n");
  bool met = true;
  std::vector<Case> cases = {Case{"menu key", Kind::Menu},
                             Case{"deposit (write step)", Kind::Deposit},
                             Case{"transfer (write step)", Kind::Transfer}};
  if (options.floors_only) cases.clear();
  if (!options.only_case.empty()) {
    std::erase_if(cases, [&](const Case& c) { return !c.name.starts_with(options.only_case); });
    if (cases.empty()) {
      std::fprintf(stderr, "--case is menu, deposit or transfer\n");
      return 2;
    }
  }
  for (const Case& c : cases) {
    e2e::GameFolder game(options.hosts == 2 ? std::filesystem::path(coherent)
                                            : std::filesystem::temp_directory_path());
    write_board(game, Board{.nodes = options.callers, .others = 0});
    const long long money_before = money_in(game);
    const std::vector<gamedata::PlayerRecord> records_before = records_in(game);
    std::vector<Player> players(static_cast<std::size_t>(options.callers));
    for (int n = 1; n <= options.callers; ++n)
      players[n - 1].door = std::make_unique<CallerProcess>(
          door_words(game, n, sockets.path()), game.path(), Connection::Local,
          options.all_on_b || n % 2 == 0 ? host_b : 0);
    for (std::size_t i = 0; i < players.size(); ++i) {
      Player& p = players[i];
      Caller& caller = p.door->caller();
      enter_castle(caller);
      if (c.kind == Kind::Menu) {
        p.actions = {{{"c", kPromptEnd}}, {{"g", kPromptEnd}}};
      } else {
        caller.send("r");
        expect(caller, kPromptEnd, caller.received().size());
      }
      if (c.kind == Kind::Deposit) {
        p.actions = {{{"d", kCursor}, {"1\r", kPromptEnd}}, {{"w", kCursor}, {"1\r", kPromptEnd}}};
      } else if (c.kind == Kind::Transfer) {
        const std::string to = "Hero " + std::to_string((i + 1) % players.size() + 1);
        p.actions = {{{"t", kCursor},
                      {"1\r", "\x1b[1;36;41m" + kCursor},  // the name's field
                      {to + "\r", "? \x1b[0;31;40m"},
                      {"y", "(Y/n) "},
                      {"y", kPromptEnd}}};
      }
      caller.forget();
    }
    // One caller alone has a hundredth of the samples: it runs three times as long.
    Options longer = options;
    longer.seconds = 3 * options.seconds;
    const Result alone = drive({&players[0]}, longer, c.writes());
    std::vector<Player*> everyone;
    for (Player& p : players) everyone.push_back(&p);
    const Result busy = drive(everyone, options, c.writes());
    report(c, 1, alone, alone);
    report(c, options.callers, busy, alone);
    const std::vector<double>& l = c.writes() ? busy.writes : busy.latencies;
    const std::vector<double>& a = c.writes() ? alone.writes : alone.latencies;
    met = met && percentile(l, 0.99) <= 3 * percentile(a, 0.99);
    int busy_answers = 0;
    for (Player& p : players) {
      count_busy(p);
      p.door->stop();
      busy_answers += p.busy_answers;
    }
    std::printf("| \"the game's files are busy\" answers | %d | |\n", busy_answers);
    met = met && busy_answers == 0;
    if (c.writes()) {
      const long long money_after = money_in(game);
      std::printf("| money in PLAYERS.DAT | before %lld | after %lld | %s |\n", money_before,
                  money_after, money_before == money_after ? "conserved" : "NOT CONSERVED");
      met = met && money_before == money_after;
      const int wrong = records_wrong(records_before, records_in(game), players, c.kind);
      int done = 0;
      for (const Player& p : players) done += p.done;
      std::printf("| records of PLAYERS.DAT | %d actions done | %d records not exact |\n", done,
                  wrong);
      met = met && wrong == 0;
    }
    std::fflush(stdout);
  }
  // The floors beside the door: the same file work by plain processes.
  const std::pair<Sync, const char*> floors[] = {
      {Sync::Fsync, "floor of a deposit: lock, read, write, fsync"},
      {Sync::Fdatasync, "floor of a deposit: lock, read, write, fdatasync"},
      {Sync::Dsync, "floor of a deposit: lock, read, write with O_DSYNC"},
      {Sync::None, "floor of a deposit: lock, read, write"}};
  const auto floor_game = [&] {
    auto game = std::make_unique<e2e::GameFolder>(options.hosts == 2
                                                      ? std::filesystem::path(coherent)
                                                      : std::filesystem::temp_directory_path());
    write_board(*game, Board{.nodes = options.callers, .others = 0});
    return game;
  };
  const auto run_both = [&](const char* name, const std::function<bool(int)>& step) {
    const std::vector<double> alone =
        run_floor(1, 3 * options.seconds, options.period_ms, host_b, options.all_on_b, step);
    const std::vector<double> busy = run_floor(options.callers, options.seconds, options.period_ms,
                                               host_b, options.all_on_b, step);
    report_floor(name, alone, busy, options.callers);
    std::fflush(stdout);
  };
  for (const auto& [sync, name] : floors) {
    if (!options.only_case.empty()) break;
    const auto game = floor_game();
    const std::string players = (*game / "PLAYERS.DAT").string();
    run_both(name, [&, sync = sync](int i) { return floor_deposit(players, i, sync); });
  }
  if (options.only_case.empty()) {
    const auto game = floor_game();
    std::filesystem::create_directory(*game / "floor-journals");
    run_both("floor of a transfer",
             [&](int i) { return floor_transfer(*game, i, options.callers); });
  }
  std::printf(
      "every caller starts an action every %d ms for %d s; p99 / alone: the p99 against "
      "one caller alone's (goal at most 3x)\n",
      options.period_ms, options.seconds);
  return met ? 0 : 1;
}
