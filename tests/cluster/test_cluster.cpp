// Many board hosts on one game folder over GlusterFS. Runs on host A of the cluster that
// scripts/cluster-test.sh builds (it says where in the environment); doors of even nodes and one
// of the two main-game writers run on host B, over the same volume mounted there.
//
//   VOCAST_CLUSTER_COHERENT      the volume with the profile of docs/cluster.md
//   VOCAST_CLUSTER_DEFAULTS      a volume with GlusterFS's own options, mounted plainly
//   VOCAST_CLUSTER_OTHER_HOST    a process in host B's network and mount namespaces
//   VOCAST_CLUSTER_OTHER_CLIENT  host B's GlusterFS client process of the coherent volume
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bank_kills.h"
#include "many_nodes.h"
#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using namespace std::chrono_literals;

// Each line of the log as it is written: a driver stopped by the script's time limit leaves the
// log of what it got to.
const bool kLineBuffered = setvbuf(stdout, nullptr, _IOLBF, 0) == 0;

struct Cluster {
  std::string coherent;
  std::string defaults;
  e2e::Host other;
  pid_t other_client = 0;
};

// The cluster from the environment, or nothing outside one.
std::optional<Cluster> cluster() {
  const char* coherent = std::getenv("VOCAST_CLUSTER_COHERENT");
  const char* defaults = std::getenv("VOCAST_CLUSTER_DEFAULTS");
  const char* other = std::getenv("VOCAST_CLUSTER_OTHER_HOST");
  const char* client = std::getenv("VOCAST_CLUSTER_OTHER_CLIENT");
  if (!coherent || !defaults || !other || !client) return std::nullopt;
  return Cluster{coherent, defaults, e2e::Host{static_cast<pid_t>(std::atol(other))},
                 static_cast<pid_t>(std::atol(client))};
}

#define NEED_CLUSTER(c)                                                    \
  const std::optional<Cluster> c = cluster();                              \
  if (!c) GTEST_SKIP() << "not in a cluster: run scripts/cluster-test.sh"; \
  static_assert(true)

// The ring over both hosts: odd nodes here, even nodes on the other host, a main-game writer on
// each host.
many_nodes::Plan ring_over(const Cluster& c) {
  many_nodes::Plan plan;
  plan.nodes = 8;
  plan.visits = 3;
  plan.transfers_per_visit = 5;
  plan.host_of = [other = c.other](int node) { return node % 2 == 1 ? e2e::Host{} : other; };
  plan.writer_hosts = {e2e::Host{}, c.other};
  return plan;
}

// The "file system" line of `vocast check N1` on `game` (shown in the test's output), or the
// whole report when it has none.
std::string check_file_system(const e2e::GameFolder& game) {
  e2e::Door check(game, {.args = {"check", "N1"}, .caller = false});
  EXPECT_TRUE(check.wait_exit(30s).has_value()) << "check did not end";
  const std::string report = check.out();
  const std::size_t item = report.find(" file system: ");
  if (item == std::string::npos) {
    ADD_FAILURE() << "no file system line in:\n" << report;
    return report;
  }
  const std::size_t start = report.rfind('\n', item) + 1;
  const std::string line = report.substr(start, report.find('\n', item) - start);
  std::cout << line << "\n";
  return line;
}

TEST(Cluster, RingOverTwoHostsStaysExactWithTheCoherentProfile) {
  NEED_CLUSTER(c);
  e2e::GameFolder game(c->coherent);
  const many_nodes::Plan plan = ring_over(*c);
  many_nodes::write_game(game, plan);
  const many_nodes::Run run = many_nodes::play(game, plan);
  many_nodes::expect_exact(game, plan, run);

  // The check finds the profile: nothing missing, the round trip works, and what only the bricks
  // know is named as not visible.
  const std::string report = check_file_system(game);
  EXPECT_EQ(report.rfind("note", 0), 0u) << report;
  EXPECT_EQ(report.find("MISSING"), std::string::npos) << report;
  EXPECT_NE(report.find("round trip worked"), std::string::npos) << report;
  EXPECT_NE(report.find("not visible from this host: volume options server.keepalive-time"),
            std::string::npos)
      << report;
}

TEST(Cluster, DefaultsLoseUpdatesAndTheCheckNamesWhatIsMissing) {
  NEED_CLUSTER(c);
  e2e::GameFolder game(c->defaults);
  const many_nodes::Plan plan = ring_over(*c);
  many_nodes::write_game(game, plan);
  const many_nodes::Run run = many_nodes::play(game, plan);
  const many_nodes::Tally t = many_nodes::tally(game, plan, run);
  int failed_nodes = 0;
  for (const std::string& failure : run.failures) failed_nodes += failure.empty() ? 0 : 1;
  // What the defaults do is GlusterFS's business and varies from run to run; it is shown, not
  // asserted. What the door must do is say so.
  std::cout << "with GlusterFS's defaults: " << t.money_expected - t.money_found << " of "
            << t.money_expected << " money lost, " << t.rewrites_expected - t.rewrites_found
            << " of " << t.rewrites_expected << " main-game rewrites lost, " << t.records_wrong
            << " records and " << t.mail_lines_wrong << " mail lines not as planned, "
            << failed_nodes << " nodes failed a step"
            << (t.first_difference.empty() ? "" : "; first: " + t.first_difference) << "\n";

  const std::string report = check_file_system(game);
  EXPECT_EQ(report.rfind("FAIL", 0), 0u) << report;
  for (const char* missing :
       {"direct-io-mode=enable", "performance.write-behind off", "performance.quick-read off",
        "performance.stat-prefetch off", "performance.open-behind off", "cluster.eager-lock off"}) {
    EXPECT_NE(report.find(missing), std::string::npos) << missing << " not named in:\n" << report;
  }
  EXPECT_NE(report.find("glusterfs"), std::string::npos) << report;
}

// Record `number` (from 1) of a PLAYERS.DAT text.
std::string_view record(std::string_view players, int number) {
  return players.substr(static_cast<std::size_t>(number - 1) * 240, 240);
}

// Runs `argv` on `host` and waits for it; its exit status.
int run_on(const e2e::Host& host, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!e2e::enter_host(host)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bank's transfer on the coherent volume: the door on host A is killed at each write system
// call of a transfer in turn, and the next door to start, node 2 on host B, finishes or drops what
// was left (its start-up reads a journal that host A wrote, through host B's client): all or
// nothing moved each time.
TEST(Cluster, AKillAtAnyWriteOfATransferMovesAllOrNothingAndHostBFinishesIt) {
  NEED_CLUSTER(c);
  bank_kills::kill_at_every_write({.parent = c->coherent, .next_host = c->other, .next_node = 2});
}

// A node on host A killed between its journal and its records; a node on host B that was running
// all along saves one of those records next and finishes the transfer first.
TEST(Cluster, ANodeOnHostBFinishesATransferKilledOnHostA) {
  NEED_CLUSTER(c);
  bank_kills::next_node_finishes_a_killed_transfer({.parent = c->coherent, .next_host = c->other});
}

// A recovery that takes a journal its node has just removed (the link count still saying it is
// named, as the client's cache can) leaves the node's next journal under the name, on the mount.
TEST(Cluster, ARecoveryLeavesTheNodesNextJournalUnderItsName) {
  NEED_CLUSTER(c);
  bank_kills::a_recovery_leaves_the_nodes_next_journal(c->coherent);
}

// Host B is lost while a process there holds the lock on a player's record: first frozen (its
// client stopped, so the bricks keep its lock), then cut off (its link down, so the bricks drop
// it once their keepalive gives up). The door on host A gives up on the lock after its bounded
// wait and tells the caller, with nothing moved; once the bricks have dropped the lost host's
// lock, the same transfer goes through. Runs last: host B stays cut off.
TEST(Cluster, ALostHostHoldingALockCostsAWaitAndALineThenPlayGoesOn) {
  NEED_CLUSTER(c);
  e2e::GameFolder game(c->coherent);
  many_nodes::Plan plan = ring_over(*c);
  plan.nodes = 2;  // Alda on node 1 here, Bern's record held on host B
  many_nodes::write_game(game, plan);
  const std::string start = game.read("PLAYERS.DAT").value();

  e2e::RecordLockHolder holder((game / "PLAYERS.DAT").string(), 2, 240, c->other);
  ASSERT_TRUE(holder.holding()) << "host B could not lock Bern's record";
  // However the test ends, the holder is not waited for: its host's client stays frozen.
  struct Abandon {
    e2e::RecordLockHolder& holder;
    ~Abandon() { holder.abandon(); }
  } abandon{holder};
  ASSERT_EQ(kill(c->other_client, SIGSTOP), 0);

  e2e::Door door(game, {.args = {"N1"}});
  std::size_t mark = 0;
  auto expect = [&](std::string_view text, e2e::Millis deadline = e2e::kDefaultDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto at = door.received().find(text, mark);
      if (at != std::string::npos) {
        mark = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= until || !door.running()) {
        ADD_FAILURE() << "never received \"" << text
                      << "\"; last bytes: " << door.received().substr(mark > 300 ? mark - 300 : 0);
        return false;
      }
      door.drain_for(20ms);
    }
  };
  auto transfer_to_bern = [&](std::string_view amount) {
    door.send("t");
    ASSERT_TRUE(expect("Transfer How much ?") && expect(k::kLineCursor));
    door.send(std::string(amount) + "\r");
    ASSERT_TRUE(expect("Transfer to whom?") && expect(k::kLineCursor));
    door.send("Bern\r");
    ASSERT_TRUE(expect("Do you mean "));
    door.send("y");
    ASSERT_TRUE(expect("Do you really want to send"));
    door.send("y");
  };

  ASSERT_TRUE(expect(k::kPause));
  door.send(" ");
  ASSERT_TRUE(expect(k::kMenu) && expect(k::kPrompt));
  door.send("r");
  ASSERT_TRUE(expect(k::kBank) && expect(k::kPrompt));

  transfer_to_bern("10");
  ASSERT_TRUE(expect("the game's files are busy, try again", 30s) && expect(k::kPause));
  {
    const std::string now = game.read("PLAYERS.DAT").value();
    EXPECT_EQ(record(now, 2), record(start, 2)) << "Bern's record changed though nothing moved";
    EXPECT_EQ(gamedata::parse_record(record(now, 1)).money_on_hand,
              gamedata::parse_record(record(start, 1)).money_on_hand);
  }
  EXPECT_FALSE(game.exists("MAIL.2")) << "mail for a transfer that did not happen";

  // Host B's link goes down: the bricks notice within their keepalive and drop its lock.
  ASSERT_EQ(run_on(c->other, {"ip", "link", "set", "eth0", "down"}), 0);
  door.send(" ");
  ASSERT_TRUE(expect(k::kBank) && expect(k::kPrompt));
  transfer_to_bern("10");
  ASSERT_TRUE(expect(k::kBank, 30s) && expect(k::kPrompt));
  door.send("g");
  ASSERT_TRUE(expect(k::kMenu) && expect(k::kPrompt));
  door.send("G");
  EXPECT_EQ(door.wait_exit(), 0);

  const std::string end = game.read("PLAYERS.DAT").value();
  ASSERT_EQ(end.size(), start.size());
  const gamedata::PlayerRecord alda = gamedata::parse_record(record(end, 1));
  const gamedata::PlayerRecord bern = gamedata::parse_record(record(end, 2));
  const gamedata::PlayerRecord alda_before = gamedata::parse_record(record(start, 1));
  const gamedata::PlayerRecord bern_before = gamedata::parse_record(record(start, 2));
  EXPECT_EQ(gamedata::whole_value(alda.money_on_hand),
            gamedata::whole_value(alda_before.money_on_hand) - 10);
  EXPECT_EQ(gamedata::whole_value(bern.money_in_bank),
            gamedata::whole_value(bern_before.money_in_bank) + 10);
  EXPECT_EQ(game.read("MAIL.2").value_or(""), "`%Alda`7 sent `$$ 10`7 to your bank account.\r\n");
}

}  // namespace
