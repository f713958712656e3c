// A visit's file work across board hosts against the same on a single host, each beside its floor,
// measured in the same run. Two game folders: one on this host's own file system with both doors
// here, one on the cluster's GlusterFS volume with the coherent profile, node 1's door on this
// host (A) and node 2's on the other (B). Each run is one whole visit of node 1, taking turns
// between the two folders: start-up to the welcome screen, a key at the menu to the courtyard, a
// deposit of 1 (the amount's Enter to the bank's prompt), a transfer of 1 to node 2's player (the
// last "y" to the bank's prompt) and the end of the visit (G at the menu to the door's exit).
//
// Beside the door, in the same folder and in turn with it, the floor: the file work each of the
// bank's steps needs done by this program with plain system calls (one read of each file, the
// locks, the record re-read and write, one listing of the journals' folder; for a transfer the
// journal written and made durable, the mail line appended and made durable, both records
// written and made durable, the journal emptied). Each figure is shown with its floor and the
// ratio of the medians. The deposit has a second floor, with the fsync of PLAYERS.DAT the door's
// save makes under the record's lock.
//
// The start-up, the courtyard and the end of the visit have theirs in a process of their own,
// bench/floors/visit.c, started as the door is and played by the same caller: one read of each
// file the door's start-up reads, the node's lock, TheDate.Dat locked and read, the journals'
// folder listed once for the start-up's recovery and once under each save's lock, the first save
// and the last one with the fsync every save of the door makes, the inventory file opened,
// TimeLeft replaced whole and durably at the end, and the bytes the door sent for the welcome
// screen and for the courtyard sent from files of the game folder. Node 1's door keeps its watch
// socket on this host's disk, as a board's door does (in /run/user/), not in the game folder.
//
//   scripts/cluster-bench.sh [--runs=N] [--others=K]      (as root: builds the cluster, runs this)
//   scripts/cluster-test.sh build/cluster_bench [--runs=N] [--others=K]
//
// --log=off keeps no node log, --log=PATH (absolute) writes it there: what the node log in the game
// folder (the default) costs on a share.
//
// --others=K puts the files of K more nodes in each game folder (a drop file and four files of
// their own each), to show what the data folder's length costs. Outside a cluster (no
// VOCAST_CLUSTER_COHERENT) it measures the one-host figures alone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cluster_bench: %s\n", what.c_str());
  std::exit(2);
}

void must(const std::string& failed) {
  if (!failed.empty()) fail(failed);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum Figure { StartUp, Courtyard, Deposit, Transfer, End, kFigures };
constexpr const char* kNames[] = {"start-up -> welcome", "menu -> courtyard", "deposit",
                                  "transfer, last \"y\" -> prompt", "end of visit, G -> exit"};

// The floor's system calls, failing loudly.
int sys(int result, const char* what) {
  if (result < 0) fail(std::string(what) + ": " + std::strerror(errno));
  return result;
}

void lock_range(int fd, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  sys(fcntl(fd, F_SETLKW, &lock), "lock");
}

void list_folder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (readdir(dir) != nullptr) {
    }
    closedir(dir);
  }
}

// The floor of the visit's steps outside the bank (bench/floors/visit.c), played as the door is.
struct VisitFloor {
  e2e::Door process;
  std::size_t mark = 0;

  VisitFloor(const e2e::GameFolder& game, std::vector<std::string> args)
      : process(game, e2e::Launch{.args = std::move(args),
                                  .program = std::string(VOCAST_FLOOR_DIR) + "/floor_visit"}) {}

  void expect(std::string_view text) {
    if (!process.wait_for_from(text, mark))
      fail("the floor did not send \"" + std::string(text) + "\"");
    mark = process.received().find(text, mark) + text.size();
  }
};

// The files a door's start-up on node 1 reads once each (vocast.ini is missing: one failed look).
const std::vector<std::string> kStartUpReads = {"vocast.ini", "LINKTO.1",      "DROP1.SYS",
                                                "SETUP.1",    "TimeLeft.1",    "NAMELIST.DAT",
                                                "vocast.cfg", "/etc/localtime"};

// Node 1's visits to `game`, with node 2's caller in the castle on `other`.
struct Board {
  e2e::GameFolder game;
  // Node 1's watch socket: on this host's own disk, as a board's door keeps it.
  e2e::GameFolder runtime;
  std::optional<k::NodeCaller> recipient;
  std::vector<std::vector<double>> door_ms = std::vector<std::vector<double>>(kFigures);
  std::vector<std::vector<double>> floor_ms = std::vector<std::vector<double>>(kFigures);
  // The deposit's floor with the fsync of PLAYERS.DAT the door makes before it answers.
  std::vector<double> synced_deposit_floor_ms;

  Board(const std::string& parent, const e2e::Host& other, int others, const std::string& log)
      : game(parent) {
    std::vector<gamedata::PlayerRecord> records;
    for (const char* name : {"Alda", "Bern"}) {
      records.push_back(k::caller_with("1000000", "5000"));
      records.back().name = name;
    }
    k::write_node_per_player(game, records);
    for (int n = 3; n < 3 + others; ++n) {
      const std::string node = std::to_string(n);
      for (const std::string& name :
           {"DROP" + node + ".SYS", "TimeLeft." + node, "vocast-node" + node + ".log",
            "Invent." + node, "NODE" + node + ".DAT"})
        game.write(name, "a file of node " + node + "\r\n");
    }
    // The node log's file (vocast.ini's `log`): in the game folder unless said otherwise.
    if (!log.empty()) game.write("vocast.ini", "[all]\nlog = " + log + "\n");
    recipient.emplace(game, 2, other);
    must(recipient->expect(k::kPause));
    must(recipient->step(" ", k::kMenu));
    must(recipient->expect(k::kPrompt));
  }

  std::string path(const std::string& name) const { return (game / name).string(); }

  // One whole visit of node 1. `keep_screens`: what the door sends for the welcome screen and for
  // the courtyard goes into floor/ for the floor to send.
  void visit(bool keep_screens = false) {
    Clock::time_point start = Clock::now();
    std::optional<k::NodeCaller> caller;
    caller.emplace(game, 1, e2e::Host{},
                   std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.path().string()});
    must(caller->expect(k::kPause));
    door_ms[StartUp].push_back(since(start));
    if (keep_screens) game.write("floor/welcome.bin", caller->door().received());
    must(caller->step(" ", k::kMenu));
    must(caller->expect(k::kPrompt));
    const std::size_t menu_end = caller->door().received().size();
    start = Clock::now();
    must(caller->step("c", k::kCourtyard));
    must(caller->expect(k::kPrompt));
    door_ms[Courtyard].push_back(since(start));
    if (keep_screens) game.write("floor/courtyard.bin", caller->door().received().substr(menu_end));
    must(caller->step("g", k::kMenu));
    must(caller->expect(k::kPrompt));
    must(caller->step("r", k::kBank));
    must(caller->expect(k::kPrompt));
    must(caller->step("d", k::kLineCursor));
    start = Clock::now();
    must(caller->step("1\r", k::kPrompt));
    door_ms[Deposit].push_back(since(start));
    must(caller->step("t", "Transfer How much ?"));
    must(caller->expect(k::kLineCursor));
    must(caller->step("1\r", "Transfer to whom?"));
    must(caller->expect(k::kLineCursor));
    must(caller->step("Bern\r", "Do you mean "));
    must(caller->step("y", "Do you really want to send"));
    start = Clock::now();
    must(caller->step("y", k::kBank));
    must(caller->expect(k::kPrompt));
    door_ms[Transfer].push_back(since(start));
    must(caller->step("g", k::kMenu));
    must(caller->expect(k::kPrompt));
    start = Clock::now();
    caller->door().send("G");
    if (caller->door().wait_exit() != 0) fail("the door did not end well");
    door_ms[End].push_back(since(start));
  }

  // The floor of the start-up, the courtyard and the end of the visit: a process of its own,
  // played by the caller as the door is.
  void visit_floor() {
    std::vector<std::string> args = {"1", "1", path("floor/welcome.bin"),
                                     path("floor/courtyard.bin")};
    args.insert(args.end(), kStartUpReads.begin(), kStartUpReads.end());
    Clock::time_point start = Clock::now();
    VisitFloor floor(game, args);
    floor.expect(k::kPause);
    floor_ms[StartUp].push_back(since(start));
    start = Clock::now();
    floor.process.send("c");
    floor.expect(k::kCourtyard);
    floor.expect(k::kPrompt);
    floor_ms[Courtyard].push_back(since(start));
    start = Clock::now();
    floor.process.send("G");
    if (floor.process.wait_exit() != 0) fail("the floor did not end well");
    floor_ms[End].push_back(since(start));
  }

  // The floor of a deposit: the record locked, read again and written, the journals' folder
  // listed once; `synced`, the record made durable too, as the door does before it answers.
  void deposit_floor(bool synced = false) {
    const Clock::time_point start = Clock::now();
    const int fd = sys(open(path("PLAYERS.DAT").c_str(), O_RDWR | O_CLOEXEC), "open");
    lock_range(fd, 0, 240);
    char record[240];
    sys(static_cast<int>(pread(fd, record, sizeof record, 0)), "pread");
    list_folder(path("vocast-transfers"));
    sys(static_cast<int>(pwrite(fd, record, sizeof record, 0)), "pwrite");
    if (synced) sys(fsync(fd), "fsync");
    close(fd);
    (synced ? synced_deposit_floor_ms : floor_ms[Deposit]).push_back(since(start));
  }

  // The floor of a transfer: the journal locked and written durably, both records locked and read
  // again, the journals' folder listed, the mail line appended durably, both records written
  // durably, the journal emptied durably.
  void transfer_floor() {
    const Clock::time_point start = Clock::now();
    const int journal = sys(
        open(path("vocast-transfers/floor.1").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666), "open");
    lock_range(journal, 0, 0);
    const int fd = sys(open(path("PLAYERS.DAT").c_str(), O_RDWR | O_CLOEXEC), "open");
    lock_range(fd, 0, 240);
    lock_range(fd, 240, 240);
    char records[2][240];
    sys(static_cast<int>(pread(fd, records[0], 240, 0)), "pread");
    sys(static_cast<int>(pread(fd, records[1], 240, 240)), "pread");
    list_folder(path("vocast-transfers"));
    const std::string entry(1100, 'j');
    sys(static_cast<int>(pwrite(journal, entry.data(), entry.size(), 0)), "pwrite");
    sys(fsync(journal), "fsync");
    const int mail = sys(
        open(path("MAIL.floor").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666), "open");
    const std::string line = "`%Alda`7 sent `$$1`7 to your bank account.\r\n";
    sys(static_cast<int>(write(mail, line.data(), line.size())), "write");
    sys(fsync(mail), "fsync");
    close(mail);
    sys(static_cast<int>(pwrite(fd, records[0], 240, 0)), "pwrite");
    sys(static_cast<int>(pwrite(fd, records[1], 240, 240)), "pwrite");
    sys(fsync(fd), "fsync");
    sys(ftruncate(journal, 0), "ftruncate");
    sys(fsync(journal), "fsync");
    close(fd);
    close(journal);
    floor_ms[Transfer].push_back(since(start));
  }
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void print_rows(const char* where, const Board& board) {
  for (int f = 0; f < kFigures; ++f) {
    const double door = quantile(board.door_ms[f], 0.5);
    const double floor = quantile(board.floor_ms[f], 0.5);
    std::printf("| %s | %s | %.2f ms | %.2f ms | %.2f ms | ", where, kNames[f],
                quantile(board.door_ms[f], 0.1), door, quantile(board.door_ms[f], 0.9));
    if (board.floor_ms[f].empty()) {
      std::printf("- | - |\n");
    } else {
      std::printf("%.2f ms | %.2fx |\n", floor, door / floor);
    }
  }
  const double door = quantile(board.door_ms[Deposit], 0.5);
  const double synced = quantile(board.synced_deposit_floor_ms, 0.5);
  std::printf("| %s | deposit, against a floor with its fsync | | | | %.2f ms | %.2fx |\n", where,
              synced, door / synced);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 31;
  int others = 0;
  std::string log;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(arg.c_str() + 7));
    } else if (arg.rfind("--others=", 0) == 0) {
      others = std::max(0, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--log=", 0) == 0) {
      log = arg.substr(6);
    } else {
      fail("usage: cluster_bench [--runs=N] [--others=K] [--log=off|PATH]");
    }
  }
  const char* coherent = std::getenv("VOCAST_CLUSTER_COHERENT");
  const char* other = std::getenv("VOCAST_CLUSTER_OTHER_HOST");

  Board local(std::filesystem::temp_directory_path().string(), e2e::Host{}, others, log);
  std::optional<Board> shared;
  if (coherent && other) {
    shared.emplace(coherent, e2e::Host{static_cast<pid_t>(std::atol(other))}, others, log);
  }
  for (Board* board : {&local, shared ? &*shared : nullptr}) {
    if (!board) continue;
    std::filesystem::create_directories(board->path("vocast-transfers"));
    // The first visit makes what a first visit makes (the journals' folder, a mail file).
    board->visit(true);
    for (auto& samples : board->door_ms) samples.clear();
  }
  for (int run = 0; run < runs; ++run) {
    for (Board* board : {&local, shared ? &*shared : nullptr}) {
      if (!board) continue;
      board->visit();
      board->visit_floor();
      board->deposit_floor();
      board->deposit_floor(true);
      board->transfer_floor();
    }
  }

  std::printf("a visit's steps, %d runs, %d other nodes' files in the folder (ms)\n\n", runs,
              others);
  std::printf("| game folder | figure | p10 | median | p90 | floor (median) | door / floor |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  print_rows("this host's file system", local);
  if (!shared) {
    std::printf("\nnot in a cluster: run it with scripts/cluster-bench.sh for the other figures\n");
    return 0;
  }
  print_rows("GlusterFS, two hosts", *shared);
  return 0;
}
