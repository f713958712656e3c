// Many nodes on one game folder: eight door processes, each with its own node number and caller,
// make bank transfers among the players who are in the castle on the other nodes at the same
// time, leaving and coming back between rounds, while a plain writer process stands in for the
// main game and rewrites every record under its lock. Afterwards no money is lost or made, no
// change of the writer's is lost, every record is whole, and every mail file holds one whole line
// per transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using namespace std::chrono_literals;

constexpr int kNodes = 8;
constexpr int kVisits = 5;              // per node, one after another
constexpr int kTransfersPerVisit = 26;  // 8 x 5 x 26 = 1040 transfers in all
constexpr long long kStartHand = 100000;
constexpr long long kStartBank = 5000;
constexpr long long kStartExperience = 1000;
// The block cursor line input draws once it is ready for the caller's keys.
constexpr const char* kLineCursor = "\xDE\b";

// No name is part of another, so the name typed finds one player only.
const std::array<std::string, kNodes> kPlayers = {"Alda", "Bern", "Cyne", "Dorn",
                                                  "Edda", "Fara", "Gorm", "Hild"};

// The transfers of one visit are fixed in advance, so the expected end is known exactly.
struct Transfer {
  int to;  // index into kPlayers
  long long amount;
};

Transfer planned(int node, int visit, int i) {
  const int n = node - 1;
  const int step = visit * kTransfersPerVisit + i;
  return {(n + 1 + step % (kNodes - 1)) % kNodes, 1 + (n * 37 + step * 11) % 50};
}

std::string mail_line(const std::string& from, long long amount) {
  return "`%" + from + "`7 sent `$$ " + std::to_string(amount) + "`7 to your bank account.\r\n";
}

// The main game, as far as the door can tell: rewrites every record in turn, whole, under a lock
// on its 240 bytes, adding 1 to the experience. Runs in a child process until `stop` reads the
// end of its pipe, then writes how many times it rewrote each record to `report`.
[[noreturn]] void plain_writer(const std::string& path, int stop, int report) {
  std::array<long long, kNodes> rewrites{};
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) _exit(2);
  for (int i = 0;; i = (i + 1) % kNodes) {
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

// Plays every visit of one node; an empty text when all went as planned.
std::string play_node(const e2e::GameFolder& game, int node) {
  const std::string me = "node " + std::to_string(node) + ": ";
  for (int visit = 0; visit < kVisits; ++visit) {
    k::NodeCaller caller(game, node);
    std::string failed = caller.expect(k::kPause);
    if (failed.empty()) failed = caller.step(" ", k::kMenu);
    if (failed.empty()) failed = caller.expect(k::kPrompt);
    if (failed.empty()) failed = caller.step("r", k::kBank);
    if (failed.empty()) failed = caller.expect(k::kPrompt);
    for (int i = 0; failed.empty() && i < kTransfersPerVisit; ++i) {
      const Transfer t = planned(node, visit, i);
      // Line input drops what was typed ahead: the caller types once its cursor is drawn.
      const std::pair<std::string, std::string_view> steps[] = {
          {"t", "Transfer How much ?"},
          {"", kLineCursor},
          {std::to_string(t.amount) + "\r", "Transfer to whom?"},
          {"", kLineCursor},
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

TEST(ManyNodes, TransfersAmongPlayersInTheCastleLoseNothing) {
  e2e::GameFolder game;
  std::vector<gamedata::PlayerRecord> records;
  for (const std::string& name : kPlayers) {
    gamedata::PlayerRecord record =
        k::caller_with(std::to_string(kStartHand), std::to_string(kStartBank));
    record.name = name;
    record.experience = std::to_string(kStartExperience);
    records.push_back(record);
  }
  k::write_node_per_player(game, records);
  const std::string start = game.read("PLAYERS.DAT").value();

  int stop[2];
  int report[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(stop[1]);
    close(report[0]);
    plain_writer((game / "PLAYERS.DAT").string(), stop[0], report[1]);
  }
  close(stop[0]);
  close(report[1]);

  std::array<std::string, kNodes> failures;
  std::vector<std::thread> nodes;
  for (int node = 1; node <= kNodes; ++node)
    nodes.emplace_back([&, node] { failures[node - 1] = play_node(game, node); });
  for (std::thread& t : nodes) t.join();

  close(stop[1]);
  std::array<long long, kNodes> rewrites{};
  const ssize_t got = read(report[0], rewrites.data(), sizeof rewrites);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof rewrites));
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // The writer rewrites a record every millisecond or so, for the seconds the nodes play.
  long long all_rewrites = 0;
  for (long long n : rewrites) all_rewrites += n;
  EXPECT_GE(all_rewrites, kNodes) << "the writer hardly ran alongside the nodes";

  // What each player should hold, and the mail each should have, from the plan.
  std::array<long long, kNodes> hand;
  std::array<long long, kNodes> bank;
  hand.fill(kStartHand);
  bank.fill(kStartBank);
  std::array<std::multiset<std::string>, kNodes> mail;
  for (int node = 1; node <= kNodes; ++node) {
    for (int visit = 0; visit < kVisits; ++visit) {
      for (int i = 0; i < kTransfersPerVisit; ++i) {
        const Transfer t = planned(node, visit, i);
        hand[node - 1] -= t.amount;
        bank[t.to] += t.amount;
        mail[t.to].insert(mail_line(kPlayers[node - 1], t.amount));
      }
    }
  }

  const std::string end = game.read("PLAYERS.DAT").value();
  ASSERT_EQ(end.size(), start.size()) << "the file length changed";
  long long total = 0;
  for (int i = 0; i < kNodes; ++i) {
    const std::string_view raw = std::string_view(end).substr(i * 240, 240);
    EXPECT_EQ(raw[55], '|') << kPlayers[i];
    EXPECT_EQ(raw.substr(238), "  ") << kPlayers[i];
    const gamedata::PlayerRecord stored = gamedata::parse_record(raw);
    EXPECT_EQ(stored.name, kPlayers[i]);
    EXPECT_EQ(stored.money_on_hand, std::to_string(hand[i])) << kPlayers[i];
    EXPECT_EQ(stored.money_in_bank, std::to_string(bank[i])) << kPlayers[i];
    EXPECT_EQ(stored.experience, std::to_string(kStartExperience + rewrites[i]))
        << kPlayers[i] << ": a rewrite of the main game's was lost";
    total +=
        gamedata::whole_value(stored.money_on_hand) + gamedata::whole_value(stored.money_in_bank);

    const std::string file = game.read("MAIL." + std::to_string(i + 1)).value_or("");
    std::multiset<std::string> lines;
    for (std::size_t at = 0; at < file.size();) {
      const std::size_t line_end = file.find("\r\n", at);
      ASSERT_NE(line_end, std::string::npos) << "MAIL." << i + 1 << " ends inside a line";
      lines.insert(file.substr(at, line_end + 2 - at));
      at = line_end + 2;
    }
    EXPECT_EQ(lines, mail[i]) << "MAIL." << i + 1;
  }
  EXPECT_EQ(total, kNodes * (kStartHand + kStartBank));
}

}  // namespace
