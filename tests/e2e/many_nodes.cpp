#include "many_nodes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "test_castle_visit.h"

namespace many_nodes {
namespace {

namespace k = castle_e2e;
using namespace std::chrono_literals;

constexpr long long kStartHand = 100000;
constexpr long long kStartBank = 5000;
constexpr long long kStartExperience = 1000;

// No name is part of another, so the name typed finds one player only.
const std::array<std::string, kMaxNodes> kPlayers = {"Alda", "Bern", "Cyne", "Dorn",
                                                     "Edda", "Fara", "Gorm", "Hild"};

e2e::Host host_of(const Plan& plan, int node) {
  return plan.host_of ? plan.host_of(node) : e2e::Host{};
}

// The transfers of one visit are fixed in advance, so the expected end is known exactly.
struct Transfer {
  int to;  // index into kPlayers
  long long amount;
};

Transfer planned(const Plan& plan, int node, int visit, int i) {
  const int n = node - 1;
  const int step = visit * plan.transfers_per_visit + i;
  return {(n + 1 + step % (plan.nodes - 1)) % plan.nodes, 1 + (n * 37 + step * 11) % 50};
}

std::string mail_line(const std::string& from, long long amount) {
  return "`%" + from + "`7 sent `$$ " + std::to_string(amount) + "`7 to your bank account.\r\n";
}

// The main game, as far as the door can tell: rewrites every record in turn, whole, under a lock
// on its 240 bytes, adding 1 to the experience. Runs in a child process on `host` until `stop`
// reads the end of its pipe, then writes how many times it rewrote each record to `report`.
[[noreturn]] void plain_writer(const e2e::Host& host, const std::string& path, int records,
                               int stop, int report) {
  std::array<long long, kMaxNodes> rewrites{};
  if (!e2e::enter_host(host)) _exit(8);
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) _exit(2);
  for (int i = 0;; i = (i + 1) % records) {
    pollfd wake{stop, POLLIN, 0};
    if (poll(&wake, 1, 1) != 0) break;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(i) * 240;
    lock.l_len = 240;
    if (fcntl(fd, F_SETLKW, &lock) != 0) _exit(3);
    char record[240];
    if (pread(fd, record, sizeof record, lock.l_start) != 240) _exit(4);
    // The experience: 8 characters from position 65, a whole number and blanks.
    long long experience = 0;
    for (int c = 64; c < 72 && record[c] >= '0' && record[c] <= '9'; ++c)
      experience = experience * 10 + (record[c] - '0');
    char field[9];
    const int length = snprintf(field, sizeof field, "%lld", experience + 1);
    for (int c = 0; c < 8; ++c) record[64 + c] = c < length ? field[c] : ' ';
    if (pwrite(fd, record, sizeof record, lock.l_start) != 240) _exit(5);
    lock.l_type = F_UNLCK;
    if (fcntl(fd, F_SETLK, &lock) != 0) _exit(6);
    ++rewrites[static_cast<std::size_t>(i)];
  }
  const ssize_t sent = write(report, rewrites.data(), sizeof rewrites);
  _exit(sent == static_cast<ssize_t>(sizeof rewrites) ? 0 : 7);
}

// A writer child process and its two pipes.
struct Writer {
  pid_t pid = -1;
  int stop = -1;    // closed to stop it
  int report = -1;  // its rewrites come back here
};

Writer start_writer(const e2e::Host& host, const std::string& path, int records) {
  int stop[2];
  int report[2];
  if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only its own two pipes stay open: a copy of another writer's stop pipe would keep that
    // writer going after it was told to stop.
    const unsigned low = static_cast<unsigned>(std::min(stop[0], report[1]));
    const unsigned high = static_cast<unsigned>(std::max(stop[0], report[1]));
    close_range(3, low - 1, 0);
    close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);
    plain_writer(host, path, records, stop[0], report[1]);
  }
  close(stop[0]);
  close(report[1]);
  return {pid, stop[1], report[0]};
}

// Stops the writer, adds its rewrites to `rewrites`; an empty text when it ended well.
std::string stop_writer(Writer& writer, std::array<long long, kMaxNodes>& rewrites) {
  close(writer.stop);
  std::array<long long, kMaxNodes> own{};
  // A writer stuck in the file system (a lock or a write that never comes back) is killed.
  pollfd done{writer.report, POLLIN, 0};
  if (poll(&done, 1, 30'000) != 1) {
    kill(writer.pid, SIGKILL);
    waitpid(writer.pid, nullptr, 0);
    close(writer.report);
    return "writer did not stop within 30 s: stuck in the file system";
  }
  const ssize_t got = read(writer.report, own.data(), sizeof own);
  close(writer.report);
  int status = 0;
  if (waitpid(writer.pid, &status, 0) != writer.pid) return "writer not reaped";
  for (int i = 0; i < kMaxNodes; ++i) rewrites[i] += own[i];
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "writer status " + std::to_string(status);
  if (got != static_cast<ssize_t>(sizeof own)) return "writer sent no report";
  return {};
}

// Plays every visit of one node; an empty text when all went as planned.
std::string play_node(const e2e::GameFolder& game, const Plan& plan, int node) {
  const std::string me = "node " + std::to_string(node) + ": ";
  for (int visit = 0; visit < plan.visits; ++visit) {
    k::NodeCaller caller(game, node, host_of(plan, node));
    std::string failed = caller.expect(k::kPause);
    if (failed.empty()) failed = caller.step(" ", k::kMenu);
    if (failed.empty()) failed = caller.expect(k::kPrompt);
    if (failed.empty()) failed = caller.step("r", k::kBank);
    if (failed.empty()) failed = caller.expect(k::kPrompt);
    for (int i = 0; failed.empty() && i < plan.transfers_per_visit; ++i) {
      const Transfer t = planned(plan, node, visit, i);
      // Line input drops what was typed ahead: the caller types once its cursor is drawn.
      const std::pair<std::string, std::string_view> steps[] = {
          {"t", "Transfer How much ?"},
          {"", k::kLineCursor},
          {std::to_string(t.amount) + "\r", "Transfer to whom?"},
          {"", k::kLineCursor},
          {kPlayers[t.to] + "\r", "Do you mean "},
          {"y", "Do you really want to send"},
          {"y", k::kBank},
          {"", k::kPrompt},
      };
      for (const auto& [keys, text] : steps) {
        if (failed.empty()) failed = caller.step(keys, text);
      }
    }
    if (failed.empty()) failed = caller.step("g", k::kMenu);
    if (failed.empty()) failed = caller.expect(k::kPrompt);
    if (!failed.empty()) return me + failed;
    caller.door().send("G");
    if (caller.door().wait_exit() != 0) return me + "the door did not end with status 0";
  }
  return {};
}

}  // namespace

void write_game(const e2e::GameFolder& game, const Plan& plan) {
  if (plan.nodes < 2 || plan.nodes > kMaxNodes) throw std::invalid_argument("2 to 8 nodes");
  std::vector<gamedata::PlayerRecord> records;
  for (int n = 0; n < plan.nodes; ++n) {
    gamedata::PlayerRecord record =
        k::caller_with(std::to_string(kStartHand), std::to_string(kStartBank));
    record.name = kPlayers[n];
    record.experience = std::to_string(kStartExperience);
    records.push_back(record);
  }
  k::write_node_per_player(game, records);
}

Run play(const e2e::GameFolder& game, const Plan& plan) {
  Run run;
  std::vector<Writer> writers;
  for (const e2e::Host& host : plan.writer_hosts)
    writers.push_back(start_writer(host, (game / "PLAYERS.DAT").string(), plan.nodes));

  run.failures.resize(static_cast<std::size_t>(plan.nodes));
  std::vector<std::thread> nodes;
  for (int node = 1; node <= plan.nodes; ++node)
    nodes.emplace_back([&, node] { run.failures[node - 1] = play_node(game, plan, node); });
  for (std::thread& t : nodes) t.join();

  for (Writer& writer : writers) run.writer_failures.push_back(stop_writer(writer, run.rewrites));
  return run;
}

Tally tally(const e2e::GameFolder& game, const Plan& plan, const Run& run) {
  Tally out;
  // What each player should hold, and the mail each should have, from the plan.
  std::array<long long, kMaxNodes> hand;
  std::array<long long, kMaxNodes> bank;
  hand.fill(kStartHand);
  bank.fill(kStartBank);
  std::array<std::multiset<std::string>, kMaxNodes> mail;
  for (int node = 1; node <= plan.nodes; ++node) {
    for (int visit = 0; visit < plan.visits; ++visit) {
      for (int i = 0; i < plan.transfers_per_visit; ++i) {
        const Transfer t = planned(plan, node, visit, i);
        hand[node - 1] -= t.amount;
        bank[t.to] += t.amount;
        mail[t.to].insert(mail_line(kPlayers[node - 1], t.amount));
        ++out.transfers;
      }
    }
  }
  out.money_expected = plan.nodes * (kStartHand + kStartBank);

  auto differs = [&](const std::string& what) {
    if (out.first_difference.empty()) out.first_difference = what;
  };
  const std::string end = game.read("PLAYERS.DAT").value_or("");
  if (end.size() != static_cast<std::size_t>(plan.nodes) * gamedata::RecordLength)
    differs("PLAYERS.DAT is " + std::to_string(end.size()) + " bytes long");
  for (int i = 0; i < plan.nodes; ++i) {
    out.rewrites_expected += run.rewrites[i];
    if (end.size() < static_cast<std::size_t>(i + 1) * gamedata::RecordLength) {
      ++out.records_wrong;
      continue;
    }
    const std::string_view raw =
        std::string_view(end).substr(i * gamedata::RecordLength, gamedata::RecordLength);
    const gamedata::PlayerRecord stored = gamedata::parse_record(raw);
    const long long experience = gamedata::whole_value(stored.experience) - kStartExperience;
    out.rewrites_found += experience;
    out.money_found +=
        gamedata::whole_value(stored.money_on_hand) + gamedata::whole_value(stored.money_in_bank);
    const std::string expected = "hand " + std::to_string(hand[i]) + ", bank " +
                                 std::to_string(bank[i]) + ", " + std::to_string(run.rewrites[i]) +
                                 " rewrites";
    const std::string found = "hand " + stored.money_on_hand + ", bank " + stored.money_in_bank +
                              ", " + std::to_string(experience) + " rewrites";
    if (raw[55] != '|' || raw.substr(238) != "  " || stored.name != kPlayers[i] ||
        found != expected) {
      ++out.records_wrong;
      differs(kPlayers[i] + ": " + found + " (" + stored.name + ", bar '" + raw[55] +
              "'), planned " + expected);
    }

    const std::string name = "MAIL." + std::to_string(i + 1);
    const std::string file = game.read(name).value_or("");
    std::multiset<std::string> lines;
    std::size_t at = 0;
    while (at < file.size()) {
      const std::size_t line_end = file.find("\r\n", at);
      if (line_end == std::string::npos) {
        ++out.mail_lines_wrong;
        differs(name + " ends inside a line");
        break;
      }
      lines.insert(file.substr(at, line_end + 2 - at));
      at = line_end + 2;
    }
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(mail[i].begin(), mail[i].end(), lines.begin(), lines.end(),
                        std::back_inserter(missing));
    std::set_difference(lines.begin(), lines.end(), mail[i].begin(), mail[i].end(),
                        std::back_inserter(extra));
    out.mail_lines_wrong += static_cast<int>(missing.size() + extra.size());
    if (!missing.empty() || !extra.empty()) {
      differs(name + ": " + std::to_string(missing.size()) + " lines missing, " +
              std::to_string(extra.size()) + " not planned");
    }
  }
  return out;
}

void expect_exact(const e2e::GameFolder& game, const Plan& plan, const Run& run) {
  for (const std::string& failure : run.failures) EXPECT_EQ(failure, "");
  for (const std::string& failure : run.writer_failures) EXPECT_EQ(failure, "");
  const Tally t = tally(game, plan, run);
  // The writers rewrite a record every millisecond or so, for the seconds the nodes play.
  EXPECT_GE(t.rewrites_expected, plan.nodes) << "the writers hardly ran alongside the nodes";
  EXPECT_EQ(t.money_found, t.money_expected) << "money lost or made";
  EXPECT_EQ(t.rewrites_found, t.rewrites_expected) << "a rewrite of the main game's was lost";
  EXPECT_EQ(t.records_wrong, 0) << t.first_difference;
  EXPECT_EQ(t.mail_lines_wrong, 0) << t.first_difference;
}

}  // namespace many_nodes
