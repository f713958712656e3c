// Whole-process figures of the door, each set against its floor: the least a process must do for
// the same job on the same machine, measured in the same run, the two taking turns sample by
// sample so that the ratio holds while the machine's speed drifts. The floors are the C programs
// in bench/floors/ (one send of the same bytes, the same file reads, a poll() with a one-second
// timeout) and plain reads of the same file in this process.
//
//   process_bench [--runs=N] [--seconds=S] [--nodes=N] [--growth=MAX] [--quick] [--only=LIST]
//                 [--line=LIST] [--apart] [--door=PATH]
//
// --runs: samples per timed figure (51); --seconds: how long the idle figures wait (60, at most
// 110: a prompt ends the visit after 120 s without a key); --nodes: idle nodes at once (200);
// --growth: the largest name list and player file of the growth table (100000, 0 for none; a
// name list of 1000000 lines is past the 16 MiB the door reads of one and is refused);
// --quick: 7 runs, 3 seconds, 20 nodes, growth to 100000; --only: the figures named (keys,
// startup, search, find, idle, nodes, visit, growth), comma-separated; --line: the lines the key
// figures are taken on, their samples in turn (local, a socketpair as a board hands over; tcp, a
// 127.0.0.1 connection, the door's end with TCP_NODELAY; tcp-nagle, the same without it;
// local unless given), comma-separated; --apart: the key figures once more with the door and the
// floor on one CPU and their caller on another; --door: the door program to run (the one built
// beside the benchmarks unless given). Prints a table and exits 1 when a figure misses its goal.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "door/visit.h"
#include "gamedata/name_list.h"
#include "gamedata/player_record.h"

namespace {

using namespace bench;

struct Options {
  int runs = 51;
  int seconds = 60;
  int nodes = 200;
  int growth = 100'000;
  std::string only;  // figures to run, by name, comma-separated; empty for all
  std::vector<Connection> lines = {Connection::Local};  // the lines the key figures are taken on
  bool apart = false;  // the key figures also with the caller on a CPU of its own
  bool runs_figure(const char* name) const {
    if (only.empty()) return true;
    const std::string list = "," + only + ",";
    return list.find("," + std::string(name) + ",") != std::string::npos;
  }
};

struct Row {
  std::string figure;
  std::string door;
  std::string floor;
  std::string ratio;
  std::string goal;
  bool met;
  std::string halves = "-";  // the ratio over the first and over the second half of the samples
};

// Samples of the door and of its floor, taken in turn.
struct Paired {
  std::vector<double> door;
  std::vector<double> floor;

  double ratio() const { return median(door) / median(floor); }
  std::string halves() const {
    const std::size_t half = std::min(door.size(), floor.size()) / 2;
    if (half < 2) return "-";
    auto part = [&](std::size_t from, std::size_t to) {
      return median({door.begin() + from, door.begin() + to}) /
             median({floor.begin() + from, floor.begin() + to});
    };
    return format("%.2f", part(0, half)) + " / " + format("%.2f", part(half, 2 * half));
  }
};

Row paired_row(const std::string& figure, const Paired& samples, const std::string& floor_name,
               double goal) {
  const double ratio = samples.ratio();
  return {figure,
          micros(median(samples.door)),
          micros(median(samples.floor)) + " (" + floor_name + ")",
          format("%.2fx", ratio),
          "at most " + format("%.1fx", goal),
          ratio <= goal,
          samples.halves()};
}

std::string path_in(const e2e::GameFolder& game, const std::string& name) {
  return (game.path() / name).string();
}

// --- Start-up ----------------------------------------------------------------------------------

// What a door's start-up reads on node 1 of `game`, for the floor to read the same.
std::vector<std::string> start_up_reads(const e2e::GameFolder& game) {
  std::vector<std::string> files;
  for (const char* name : {"LINKTO.1", "NODE1/DOOR32.SYS", "SETUP.1", "TimeLeft.1", "NAMELIST.DAT",
                           "TheDate.Dat", "PLAYERS.DAT", "vocast.cfg", "CASTLE/alku.cns"})
    files.push_back(path_in(game, name));
  files.push_back("/etc/localtime");
  return files;
}

// A start-up's job, for the door and for its floor, on one board.
struct StartUp {
  explicit StartUp(const Board& board) {
    write_board(game, board);
    {
      CallerProcess door(door_words(game, 1), game.path());
      expect(door.caller(), kPause, 0);
      door.caller().settle(200ms);
      welcome = door.caller().received();
    }
    game.write("floor/welcome.bin", welcome);
    floor_words = {floor_program("floor_startup"), path_in(game, "floor/welcome.bin")};
    for (const std::string& file : start_up_reads(game)) floor_words.push_back(file);
  }

  // From the start of the door to the last byte of its welcome screen; `read` gets what the door
  // had read by then.
  double door(long long* read = nullptr) const {
    const auto start = Clock::now();
    CallerProcess door(door_words(game, 1), game.path());
    if (!door.caller().read_to(welcome.size())) fail("the welcome screen was cut short");
    const double time = seconds_since(start);
    if (door.caller().received().compare(0, welcome.size(), welcome) != 0)
      fail("the welcome screen changed between runs");
    if (read) *read = bytes_read(door.pid());
    return time;
  }
  double floor() const {
    const auto start = Clock::now();
    CallerProcess floor(floor_words, game.path());
    if (!floor.caller().read_to(welcome.size())) fail("the start-up floor sent too little");
    return seconds_since(start);
  }

  e2e::GameFolder game;
  std::string welcome;
  std::vector<std::string> floor_words;
};

std::vector<Row> start_up(const Options& options) {
  constexpr int kLarge = 100'000;
  StartUp small(Board{});
  // 100,000 lines in the name list, the 11 of the small board last.
  StartUp names(Board{.extra_names = kLarge - 11});
  // 100,000 records in the player file, the small board's 11 last.
  StartUp records(Board{.extra_records = kLarge - 11});
  if (names.welcome != small.welcome || records.welcome != small.welcome)
    fail("the welcome screen differs between the boards");

  Paired plain, long_list, large_file, true_floor;
  std::vector<double> small_read, large_read;
  for (int i = 0; i < options.runs; ++i) {
    long long read = 0;
    plain.door.push_back(small.door(&read));
    small_read.push_back(static_cast<double>(read));
    plain.floor.push_back(small.floor());
    long_list.door.push_back(names.door());
    long_list.floor.push_back(plain.door.back());
    large_file.door.push_back(records.door(&read));
    large_read.push_back(static_cast<double>(read));
    large_file.floor.push_back(records.floor());
    const auto start = Clock::now();
    reap(spawn({"/bin/true"}, small.game.path()));
    true_floor.door.push_back(plain.floor.back());
    true_floor.floor.push_back(seconds_since(start));
  }
  const double file_size = static_cast<double>(gamedata::RecordLength) * kLarge;
  const double scans = (median(large_read) - median(small_read)) / file_size;

  std::vector<Row> rows;
  rows.push_back(paired_row("start-up -> welcome screen (11 players)", plain, "same reads", 2));
  Row list = paired_row("start-up with a 100,000-line NAMELIST.DAT", long_list, "11 lines", 1.3);
  list.floor = micros(median(long_list.floor)) + " (11 lines)";
  rows.push_back(list);
  rows.push_back(
      paired_row("start-up with a 100,000-record PLAYERS.DAT", large_file, "same reads", 2));
  rows.push_back({"PLAYERS.DAT at start-up, 100,000 records", format("%.2f scans", scans),
                  "1 scan (64 KiB reads)", format("%.2fx", scans), "one scan", scans < 1.05});
  Row true_row = paired_row("the start-up floor itself", true_floor, "/bin/true", 1e9);
  true_row.goal = "-";
  rows.push_back(true_row);
  return rows;
}

// --- Keys at the menu --------------------------------------------------------------------------

// A door at its menu prompt and the floor that answers its keys, each with a caller on the same
// kind of line, and the answers the door gave to the keys timed.
struct KeysOn {
  explicit KeysOn(Connection kind) : line(kind) {
    write_board(game, Board{});
    door.emplace(door_words(game, 1), game.path(), line);
    Caller& caller = door->caller();
    enter_castle(caller);
    redraw = answer_to(caller, "z");  // an unknown key: its echo, the menu again
    courtyard = answer_to(caller, "c");
    from_courtyard = answer_to(caller, "g");
    bank = answer_to(caller, "r");
    from_bank = answer_to(caller, "g");
    if (redraw.empty() || redraw[0] != 'z') fail("the key at the menu was not echoed first");
    game.write("floor/courtyard.bin", courtyard);
    game.write("floor/bank.bin", bank);
    floor.emplace(std::vector<std::string>{floor_program("floor_answer"),
                                           "c=" + path_in(game, "floor/courtyard.bin"),
                                           "r=" + path_in(game, "floor/bank.bin")},
                  game.path(), line);
  }

  // One sample of each figure, the door and the floor in turn.
  void sample() {
    Caller& caller = door->caller();
    echo.door.push_back(timed_answer(caller, "z", redraw).first);
    echo.floor.push_back(timed_answer(floor->caller(), "z", "z").first);
    to_courtyard.door.push_back(timed_answer(caller, "c", courtyard).second);
    timed_answer(caller, "g", from_courtyard);
    to_courtyard.floor.push_back(timed_answer(floor->caller(), "c", courtyard).second);
    to_bank.door.push_back(timed_answer(caller, "r", bank).second);
    timed_answer(caller, "g", from_bank);
    to_bank.floor.push_back(timed_answer(floor->caller(), "r", bank).second);
  }

  std::vector<Row> rows() const {
    const std::string over = line == Connection::Local ? ""
                             : line == Connection::Tcp ? ", over TCP"
                                                       : ", over TCP with Nagle";
    return {
        paired_row("key echo at the menu prompt" + over, echo, "C echo", 2),
        paired_row(
            "key -> courtyard screen (" + std::to_string(courtyard.size()) + " bytes)" + over,
            to_courtyard, "one send", 2),
        paired_row("key -> bank screen (" + std::to_string(bank.size()) + " bytes)" + over, to_bank,
                   "one send", 2),
    };
  }

  Connection line;
  e2e::GameFolder game;
  std::optional<CallerProcess> door;
  std::optional<CallerProcess> floor;
  std::string redraw, courtyard, from_courtyard, bank, from_bank;
  Paired echo, to_courtyard, to_bank;
};

// The key figures on every kind of line asked for, their samples taken in turn; this program
// moves to `caller_cpus` once the door and the floor have started, when given.
std::vector<Row> keys_at_the_menu(const Options& options, const cpu_set_t* caller_cpus = nullptr) {
  std::vector<std::unique_ptr<KeysOn>> lines;
  for (Connection kind : options.lines) lines.push_back(std::make_unique<KeysOn>(kind));
  if (caller_cpus && sched_setaffinity(0, sizeof *caller_cpus, caller_cpus) != 0)
    fail("cannot move to another CPU");
  for (int i = 0; i < options.runs; ++i)
    for (auto& keys : lines) keys->sample();
  std::vector<Row> rows;
  for (auto& keys : lines)
    for (Row& row : keys->rows()) rows.push_back(row);
  return rows;
}

// Rows shown beside the figures to read them by: `suffix` added to each one's name, and no goal
// of their own.
std::vector<Row> read_by(std::vector<Row> rows, std::string_view suffix) {
  for (Row& row : rows) {
    row.figure += suffix;
    row.goal = "-";
    row.met = true;
  }
  return rows;
}

// The same keys with this program, the door and the floor all on the CPU this program is on:
// no answer then waits for a sleeping CPU to be woken, or for the CPU of a sender still at work,
// and what is left is each process's own work. Shown beside the figures above to read them by,
// with no goal of its own.
std::vector<Row> keys_on_one_cpu(const Options& options) {
  cpu_set_t before;
  if (sched_getaffinity(0, sizeof before, &before) != 0) fail("cannot read the CPUs to run on");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) fail("cannot keep to one CPU");
  std::vector<Row> rows = keys_at_the_menu(options);  // the door and the floor inherit the CPU
  sched_setaffinity(0, sizeof before, &before);
  return read_by(std::move(rows), ", all on one CPU");
}

// The same keys with the door and the floor on one CPU and this program, their caller, on
// another: a wake-up of the caller can then not wait for the CPU of the door that sent to it.
std::vector<Row> keys_apart(const Options& options) {
  cpu_set_t before;
  if (sched_getaffinity(0, sizeof before, &before) != 0) fail("cannot read the CPUs to run on");
  const int ours = sched_getcpu();
  int theirs = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && theirs < 0; ++cpu)
    if (cpu != ours && CPU_ISSET(cpu, &before)) theirs = cpu;
  if (theirs < 0) fail("only one CPU to run on");
  cpu_set_t door_cpu, caller_cpu;
  CPU_ZERO(&door_cpu);
  CPU_SET(theirs, &door_cpu);
  CPU_ZERO(&caller_cpu);
  CPU_SET(ours, &caller_cpu);
  if (sched_setaffinity(0, sizeof door_cpu, &door_cpu) != 0) fail("cannot keep to one CPU");
  std::vector<Row> rows = keys_at_the_menu(options, &caller_cpu);
  sched_setaffinity(0, sizeof before, &before);
  return read_by(std::move(rows), ", the caller on a CPU of its own");
}

// --- Idle --------------------------------------------------------------------------------------

// CPU time of every process over the same `seconds`, from a moment when all of them wait.
std::vector<double> cpu_over(const std::vector<pid_t>& pids, int seconds) {
  std::vector<double> before;
  for (pid_t pid : pids) before.push_back(cpu_seconds(pid));
  pause_for(Millis(seconds * 1000));
  std::vector<double> used;
  for (std::size_t i = 0; i < pids.size(); ++i) used.push_back(cpu_seconds(pids[i]) - before[i]);
  return used;
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

Row idle(const Options& options) {
  e2e::GameFolder game;
  write_board(game, Board{});
  CallerProcess door(door_words(game, 1), game.path());
  enter_castle(door.caller());
  CallerProcess floor({floor_program("floor_idle")}, game.path());
  pause_for(200ms);
  const std::vector<double> used = cpu_over({door.pid(), floor.pid()}, options.seconds);
  // The door is still at its prompt: a key redraws the menu.
  answer_to(door.caller(), "z");
  const double per_minute = 60.0 / options.seconds;
  const double ratio = used[0] / used[1];
  return {"idle CPU per minute at the menu prompt",
          format("%.2f ms", used[0] * per_minute * 1e3),
          format("%.2f ms (poll, 1 s timeout)", used[1] * per_minute * 1e3),
          format("%.2fx", ratio),
          "at most 1.3x",
          ratio <= 1.3};
}

std::vector<Row> many_nodes(const Options& options) {
  constexpr int kNodesPerGame = 50;
  std::vector<std::unique_ptr<e2e::GameFolder>> games;
  std::vector<std::unique_ptr<CallerProcess>> doors;
  std::vector<std::unique_ptr<CallerProcess>> floors;
  for (int i = 0; i < options.nodes; ++i) {
    if (i % kNodesPerGame == 0) {
      games.push_back(std::make_unique<e2e::GameFolder>());
      write_board(*games.back(), Board{.nodes = std::min(kNodesPerGame, options.nodes - i)});
    }
    doors.push_back(std::make_unique<CallerProcess>(
        door_words(*games.back(), i % kNodesPerGame + 1), games.back()->path()));
    floors.push_back(std::make_unique<CallerProcess>(
        std::vector<std::string>{floor_program("floor_idle")}, games.back()->path()));
  }
  for (auto& door : doors) expect(door->caller(), kPause, 0);
  for (auto& door : doors) door->caller().send(" ");
  for (auto& door : doors) expect(door->caller(), kPrompt, 0);
  pause_for(500ms);
  for (auto& door : doors) door->caller().settle(1ms);

  std::vector<pid_t> door_pids, floor_pids;
  for (auto& door : doors) door_pids.push_back(door->pid());
  for (auto& floor : floors) floor_pids.push_back(floor->pid());
  std::vector<pid_t> all = door_pids;
  all.insert(all.end(), floor_pids.begin(), floor_pids.end());
  const std::vector<double> used = cpu_over(all, options.seconds);
  const double door_cpu = sum({used.begin(), used.begin() + options.nodes});
  const double floor_cpu = sum({used.begin() + options.nodes, used.end()});

  auto largest = [](const std::vector<pid_t>& pids, auto figure) {
    long most = 0;
    for (pid_t pid : pids) most = std::max(most, figure(pid));
    return static_cast<double>(most) / 1024;
  };
  auto mean = [](const std::vector<pid_t>& pids, auto figure) {
    double total = 0;
    for (pid_t pid : pids) total += static_cast<double>(figure(pid));
    return total / static_cast<double>(pids.size()) / 1024;
  };
  auto rss = [](pid_t pid) { return status_kib(pid, "VmRSS"); };
  const double door_rss = largest(door_pids, rss), floor_rss = largest(floor_pids, rss);
  const double door_pss = mean(door_pids, pss_kib), floor_pss = mean(floor_pids, pss_kib);
  const std::string nodes = std::to_string(options.nodes) + " idle nodes";
  return {
      {nodes + ": CPU in all over " + std::to_string(options.seconds) + " s",
       format("%.1f ms", door_cpu * 1e3), format("%.1f ms (as many polls)", floor_cpu * 1e3),
       format("%.2fx", door_cpu / floor_cpu), "at most 1.5x", door_cpu <= 1.5 * floor_cpu},
      {nodes + ": largest resident (RSS)", format("%.2f MiB", door_rss),
       format("%.2f MiB (as many polls)", floor_rss), format("%.2fx", door_rss / floor_rss), "-",
       true},
      {nodes + ": own share of memory (PSS, mean)", format("%.2f MiB", door_pss),
       format("%.2f MiB (as many polls)", floor_pss), format("%.2fx", door_pss / floor_pss),
       "at most 1.5x", door_pss <= 1.5 * floor_pss},
  };
}

// --- A whole visit -----------------------------------------------------------------------------

// The stats, both dealers, the Key, the quest up to Vorne's offer, the bank (a deposit, a
// withdrawal, a transfer) and the daily news; the door's peak resident memory before it leaves.
Row whole_visit(const Options& options) {
  std::vector<double> peaks;
  for (int run = 0; run < std::min(options.runs, 11); ++run) {
    e2e::GameFolder game;
    write_board(game, Board{.on_hand = "102600"});
    CallerProcess door(door_words(game, 1), game.path());
    Caller& caller = door.caller();
    enter_castle(caller);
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

// --- Scans in this process ---------------------------------------------------------------------

// The floor of every scan of a file: one pass of 64 KiB read() calls, the lines counted. Every
// caller checks the count, or the compiler would drop the counting and leave the reads alone.
std::size_t one_pass(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  static char buffer[64 * 1024];
  std::size_t lines = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    for (const char* at = buffer;
         (at = static_cast<const char*>(std::memchr(at, '\n', buffer + n - at))) != nullptr; ++at)
      ++lines;
  }
  close(fd);
  return lines;
}

// The door's game state for scans in this process over `game`'s files.
void use_game(const e2e::GameFolder& game) {
  door::install_visit_calls();
  door::visit().DataDir = game.path().string() + "/";
  door::visit().MaxForestFights = "30";
  door::visit().MaxPlayerFights = "3";
}

// The transfer's name search for a name nobody has, over every line of the name list.
Paired name_search(const e2e::GameFolder& game, int runs) {
  use_game(game);
  const std::string path = path_in(game, "NAMELIST.DAT");
  const std::size_t lines = one_pass(path);  // and into the page cache
  Paired samples;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (one_pass(path) != lines) fail("the name list changed");
    samples.floor.push_back(seconds_since(start));
    start = Clock::now();
    if (!gamedata::search_player_name("no such name").empty()) fail("the name search found one");
    samples.door.push_back(seconds_since(start));
  }
  return samples;
}

Row name_search_row(const Options& options) {
  e2e::GameFolder game;
  write_board(game, Board{.others = 0, .extra_names = 99'999});
  return paired_row("transfer name search over 100,000 names", name_search(game, options.runs),
                    "one pass", 2);
}

// find_player for the last of 100,000 records against one pass over the same file.
Row find_player_scan(const Options& options) {
  e2e::GameFolder game;
  write_board(game, Board{.others = 0, .extra_records = 99'999});
  use_game(game);
  const std::string path = path_in(game, "PLAYERS.DAT");
  const std::size_t lines = one_pass(path);
  Paired samples;
  for (int i = 0; i < options.runs; ++i) {
    auto start = Clock::now();
    if (one_pass(path) != lines) fail("the player file changed");
    samples.floor.push_back(seconds_since(start));
    start = Clock::now();
    if (!gamedata::find_player("hero 1")) fail("find_player missed the last record");
    samples.door.push_back(seconds_since(start));
  }
  return paired_row("find_player, last of 100,000 records", samples, "one pass", 2);
}

// --- Growth ------------------------------------------------------------------------------------

// The least-squares slope of `times` over `sizes`, in seconds per entry.
double slope(const std::vector<double>& sizes, const std::vector<double>& times) {
  const double n = static_cast<double>(sizes.size());
  const double mx = sum(sizes) / n, my = sum(times) / n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sxy += (sizes[i] - mx) * (times[i] - my);
    sxx += (sizes[i] - mx) * (sizes[i] - mx);
  }
  return sxy / sxx;
}

void growth(const Options& options) {
  if (options.growth < 1000) return;
  std::printf(
      "\nGrowth: the name list and the player file both of N entries, the caller last in"
      " each; medians\n\n");
  std::printf(
      "| N | start-up | floor (same reads) | ratio | name search | floor (one pass) |"
      " ratio |\n|---|---|---|---|---|---|---|\n");
  std::vector<double> sizes, start_ups, searches;
  for (int size = 1000; size <= options.growth; size *= 10) {
    const int runs = std::max(5, size >= 1'000'000 ? options.runs / 5 : options.runs / 2);
    StartUp board(Board{.others = 0, .extra_names = size - 1, .extra_records = size - 1});
    Paired start;
    for (int i = 0; i < runs; ++i) {
      start.door.push_back(board.door());
      start.floor.push_back(board.floor());
    }
    const Paired search = name_search(board.game, runs);
    std::printf("| %d | %s | %s | %.2fx | %s | %s | %.2fx |\n", size,
                micros(median(start.door)).c_str(), micros(median(start.floor)).c_str(),
                start.ratio(), micros(median(search.door)).c_str(),
                micros(median(search.floor)).c_str(), search.ratio());
    std::fflush(stdout);
    sizes.push_back(size);
    start_ups.push_back(median(start.door));
    searches.push_back(median(search.door));
  }
  if (sizes.size() < 2) return;
  // Linear growth: the time added per ten times the entries grows ten times over.
  const std::size_t last = sizes.size() - 1;
  auto steps = [&](const std::vector<double>& t) {
    std::string out;
    for (std::size_t i = 2; i <= last; ++i)
      out += (out.empty() ? "" : ", ") + format("%.1f", (t[i] - t[0]) / (t[i - 1] - t[0]));
    return out.empty() ? std::string("-") : out;
  };
  std::printf(
      "\nslope: start-up %.1f us, name search %.1f us per 1000 entries; the time added "
      "per tenfold N grew by %s (start-up) and %s (name search), 10 being linear\n",
      slope(sizes, start_ups) * 1e9, slope(sizes, searches) * 1e9, steps(start_ups).c_str(),
      steps(searches).c_str());
}

// The kinds of line named in `list` (comma-separated), or false when one is unknown.
bool lines_option(const std::string& list, std::vector<Connection>& lines) {
  std::vector<Connection> kinds;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::optional<Connection> kind =
        connection_kind(std::string_view(list).substr(at, end - at));
    if (!kind) return false;
    kinds.push_back(*kind);
    at = end + 1;
  }
  lines = kinds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options = {7, 3, 20, 100'000, options.only, options.lines, options.apart};
    } else if (auto runs = bench::int_option(arg, "--runs")) {
      options.runs = *runs;
    } else if (auto seconds = bench::int_option(arg, "--seconds")) {
      options.seconds = *seconds;
    } else if (auto nodes = bench::int_option(arg, "--nodes")) {
      options.nodes = *nodes;
    } else if (auto most = bench::int_option(arg, "--growth")) {
      options.growth = *most;
    } else if (arg.rfind("--only=", 0) == 0) {
      options.only = arg.substr(7);
    } else if (arg == "--apart") {
      options.apart = true;
    } else if (arg.rfind("--door=", 0) == 0) {
      bench::use_door(arg.substr(7));
    } else if (arg.rfind("--line=", 0) == 0 && lines_option(arg.substr(7), options.lines)) {
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs=N] [--seconds=S] [--nodes=N] [--growth=MAX] [--quick] "
                   "[--only=keys,startup,search,find,idle,nodes,visit,growth] "
                   "[--line=local,tcp,tcp-nagle] [--apart] [--door=PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.runs < 1 || options.seconds < 1 || options.seconds > 110 || options.nodes < 1) {
    std::fprintf(stderr, "runs and nodes from 1, seconds from 1 to 110\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  std::vector<Row> rows;
  if (options.runs_figure("keys")) {
    for (Row& row : keys_at_the_menu(options)) rows.push_back(row);
    for (Row& row : keys_on_one_cpu(options)) rows.push_back(row);
    if (options.apart)
      for (Row& row : keys_apart(options)) rows.push_back(row);
  }
  if (options.runs_figure("startup"))
    for (Row& row : start_up(options)) rows.push_back(row);
  if (options.runs_figure("search")) rows.push_back(name_search_row(options));
  if (options.runs_figure("find")) rows.push_back(find_player_scan(options));
  if (options.runs_figure("idle")) rows.push_back(idle(options));
  if (options.runs_figure("nodes"))
    for (Row& row : many_nodes(options)) rows.push_back(row);
  if (options.runs_figure("visit")) rows.push_back(whole_visit(options));

  std::printf(
      "| figure | door | floor | ratio | goal | met | halves |\n"
      "|---|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (const Row& row : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.figure.c_str(), row.door.c_str(),
                row.floor.c_str(), row.ratio.c_str(), row.goal.c_str(), row.met ? "yes" : "NO",
                row.halves.c_str());
    all_met = all_met && row.met;
  }
  std::printf(
      "medians of %d runs; idle figures over %d s; halves: the ratio over the first and "
      "the second half of the samples\n",
      options.runs, options.seconds);
  std::fflush(stdout);
  if (options.runs_figure("growth")) growth(options);
  return all_met ? 0 : 1;
}
