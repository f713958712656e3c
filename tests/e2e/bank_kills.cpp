#include "bank_kills.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <utility>

#include "../lock_holder.h"
#include "gamedata/transfer_journal.h"

extern char** environ;

namespace bank_kills {

namespace k = castle_e2e;
using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::to_confirmation;
using castle_e2e::Visit;
using namespace std::chrono_literals;

gamedata::PlayerRecord recipient(const std::string& name, const std::string& in_bank) {
  gamedata::PlayerRecord record = e2e::sample_player(name);
  record.money_in_bank = in_bank;
  return record;
}

e2e::GameSpec bank_game(const std::string& data_dir) {
  e2e::GameSpec spec = castle_game(caller_with("1000"), {recipient("Merewyn", "2000")});
  spec.data_dir = data_dir;
  return spec;
}

std::string node_journal(int node, const std::string& sender, const std::string& recipient) {
  return "vocast-transfers/" + gamedata::journal_name(node, sender, recipient);
}

std::vector<std::string> journals(const e2e::GameFolder& game, const std::string& data_dir) {
  std::vector<std::string> found;
  const std::filesystem::path folder = game / e2e::host_folder(data_dir);
  for (const std::filesystem::path& place : {folder, folder / "vocast-transfers"}) {
    if (!std::filesystem::exists(place)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(place)) {
      if (entry.path().filename().string().starts_with("vocast-transfer.")) {
        found.push_back(entry.path().filename().string());
      }
    }
  }
  return found;
}

std::vector<std::string> journals_with_bytes(const e2e::GameFolder& game,
                                             const std::string& data_dir) {
  std::vector<std::string> found;
  const std::filesystem::path folder = game / e2e::host_folder(data_dir);
  for (const std::string& name : journals(game, data_dir)) {
    for (const std::filesystem::path& place : {folder, folder / "vocast-transfers"}) {
      std::error_code error;
      if (std::filesystem::file_size(place / name, error) > 0 && !error) found.push_back(name);
    }
  }
  return found;
}

bool moved_whole(const Visit& visit, const std::string& data_dir, bool emptied) {
  const gamedata::PlayerRecord gandalf = visit.record("Gandalf");
  const gamedata::PlayerRecord merewyn = visit.record("Merewyn");
  const std::string mail = visit.game().read(e2e::host_folder(data_dir) + "MAIL.2").value_or("");
  EXPECT_EQ(
      gamedata::whole_value(gandalf.money_on_hand) + gamedata::whole_value(merewyn.money_in_bank),
      3000)
      << "money lost or made: " << gandalf.money_on_hand << " on hand, " << merewyn.money_in_bank
      << " in the bank";
  const bool moved = gandalf.money_on_hand == "900";
  if (moved) {
    EXPECT_EQ(merewyn.money_in_bank, "2100");
    EXPECT_EQ(mail, kMail);
  } else {
    EXPECT_EQ(gandalf.money_on_hand, "1000");
    EXPECT_EQ(merewyn.money_in_bank, "2000");
    EXPECT_EQ(mail, "") << "a mail line without the money";
  }
  EXPECT_EQ(
      emptied ? journals_with_bytes(visit.game(), data_dir) : journals(visit.game(), data_dir),
      std::vector<std::string>{});
  return moved;
}

Strace::Strace(pid_t pid, const std::string& calls, const std::string& inject,
               const std::string& log, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"strace", "-p", std::to_string(pid), "-o",
                                   log,      "-e", "trace=" + calls};
  if (!inject.empty()) args.insert(args.end(), {"-e", "inject=" + inject});
  for (const std::string& path : paths) args.insert(args.end(), {"-P", path});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int spawned = posix_spawnp(&pid_, "strace", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(err[0]);
    return;
  }
  // strace says "Process N attached" once the door is traced.
  std::string said;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (said.find("attached") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  close(err[0]);
  ok_ = said.find("attached") != std::string::npos;
  if (!ok_) why_ = said;
}

Strace::~Strace() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);  // detaches from a door that is still running
    waitpid(pid_, nullptr, 0);
  }
}

std::string describe(const Call& call) {
  return call.name + " #" + std::to_string(call.nth);
}

std::vector<Call> transfer_calls(std::string& why, const Place& place) {
  Visit visit(bank_game(), place.parent);
  visit.enter();
  to_confirmation(visit);
  const std::string log = (visit.game() / "strace.log").string();
  {
    Strace strace(visit.door().pid(), kWriteCalls, "", log);
    if (!strace.ok()) {
      why = strace.why();
      return {};
    }
    visit.door().send("y");
    EXPECT_TRUE(visit.at(k::kBank));
  }
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(visit.game().read("strace.log").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++")) continue;
    if (line.find("rbank.cns") != std::string::npos) break;  // the bank drawn again
    const std::string name = line.substr(0, paren);
    calls.push_back({name, ++seen[name]});
  }
  for (const char* needed : {"openat", "pwrite64", "write", "fsync"}) {
    EXPECT_TRUE(seen.contains(needed)) << "a transfer without " << needed;
  }
  // On arm64, which has no unlink system call, the C library removes a file with unlinkat.
  EXPECT_TRUE(seen.contains("unlink") || seen.contains("unlinkat")) << "a transfer without unlink";
  return calls;
}

void kill_at_every_write(const Place& place) {
  std::string why;
  const std::vector<Call> calls = transfer_calls(why, place);
  if (calls.empty()) GTEST_SKIP() << "strace cannot attach to the door here: " << why;
  int moved = 0;
  int kept = 0;
  int finished_at_start = 0;
  for (const Call& call : calls) {
    SCOPED_TRACE("killed at " + describe(call));
    Visit visit(bank_game(), place.parent);
    if (place.next_node != 1) {
      e2e::GameSpec next = bank_game();
      next.node = place.next_node;
      next.link.drop_file = "DROP" + std::to_string(place.next_node) + ".SYS";
      e2e::write_game(visit.game(), next);
    }
    visit.enter();
    to_confirmation(visit);
    {
      Strace strace(visit.door().pid(), call.name,
                    call.name + ":signal=KILL:when=" + std::to_string(call.nth), "/dev/null");
      ASSERT_TRUE(strace.ok()) << strace.why();
      visit.door().send("y");
      ASSERT_EQ(visit.door().wait_exit(), -SIGKILL);
    }
    // The next start of the door finishes or drops what the killed one left, and says so in
    // the node log when it finished a transfer. A door of another node empties the journal, whose
    // name is left for its own node to take away.
    visit.enter_with(
        e2e::Launch{.args = {"N" + std::to_string(place.next_node)}, .host = place.next_host});
    const bool was_moved = moved_whole(visit, "", place.next_node != 1);
    (was_moved ? moved : kept) += 1;
    if (visit.game()
            .read("vocast.log")
            .value_or("")
            .find("note: finished the bank transfer from Gandalf to Merewyn") !=
        std::string::npos) {
      EXPECT_TRUE(was_moved);
      ++finished_at_start;
    }
  }
  // The kills fell before the transfer was written ahead, after it was done, and in between,
  // where only the next start finished it.
  EXPECT_GT(moved, 0);
  EXPECT_GT(kept, 0);
  EXPECT_GT(finished_at_start, 0);
}

void next_node_finishes_a_killed_transfer(const Place& place) {
  e2e::GameFolder game(place.parent);
  k::write_node_per_player(game, {caller_with("1000"), recipient("Merewyn", "2000")});
  k::NodeCaller sender(game, 1);
  k::NodeCaller other(game, 2, place.next_host);
  for (k::NodeCaller* node : {&sender, &other}) {
    ASSERT_EQ(node->expect(k::kPause), "");
    ASSERT_EQ(node->step(" ", k::kMenu), "");
    ASSERT_EQ(node->expect(k::kPrompt), "");
  }
  for (const auto& [keys, text] :
       std::vector<std::pair<std::string, std::string>>{{"r", k::kBank},
                                                        {"t", "Transfer How much ?"},
                                                        {"", k::kLineCursor},
                                                        {"100\r", "Transfer to whom?"},
                                                        {"", k::kLineCursor},
                                                        {"merewyn\r", "Do you mean"},
                                                        {"y", "Do you really want to send"},
                                                        {"", "(Y/n) "}}) {
    ASSERT_EQ(sender.step(keys, text), "");
  }
  {
    // The first pwrite64 writes the journal, the second the sender's record.
    Strace strace(sender.door().pid(), "pwrite64", "pwrite64:signal=KILL:when=2", "/dev/null");
    if (!strace.ok()) GTEST_SKIP() << "strace cannot attach to the door here: " << strace.why();
    sender.door().send("y");
    ASSERT_EQ(sender.door().wait_exit(), -SIGKILL);
  }
  ASSERT_TRUE(gamedata::decode_transfer(game.read(node_journal(1)).value_or("")))
      << "the journal was not left whole";
  EXPECT_EQ(game.read("MAIL.2").value_or(""), kMail);
  EXPECT_EQ(gamedata::parse_record(game.read("PLAYERS.DAT").value().substr(240, 240)).money_in_bank,
            "2000");

  other.door().send("G");
  EXPECT_EQ(other.door().wait_exit(), 0);
  const std::string players = game.read("PLAYERS.DAT").value();
  EXPECT_EQ(gamedata::parse_record(players.substr(0, 240)).money_on_hand, "900");
  EXPECT_EQ(gamedata::parse_record(players.substr(240, 240)).money_in_bank, "2100");
  EXPECT_EQ(game.read("MAIL.2").value_or(""), kMail);
  // The journal is emptied, not removed: only node 1 takes its name away, at its next start.
  EXPECT_EQ(game.read(node_journal(1)), "");
  {
    k::NodeCaller again(game, 1);
    ASSERT_EQ(again.expect(k::kPause), "");
  }
  EXPECT_EQ(journals(game), std::vector<std::string>{});
}

namespace {

// A record of the game's PLAYERS.DAT with its money field at `field` (15 on hand, 23 in the
// bank) set to `value`.
std::string with_money(std::string raw, std::size_t field, const std::string& value) {
  std::string text = value;
  text.resize(8, ' ');
  raw.replace(field, 8, text);
  return raw;
}

// A transfer of `amount` from the player of record `from` (from 1) to the one of record `to`, its
// mail line going to MAIL.<to>.
gamedata::TransferEntry transfer(const std::string& players, int from, int to, long long amount) {
  auto raw = [&](int n) { return players.substr(static_cast<std::size_t>(n - 1) * 240, 240); };
  auto money = [&](int n, std::size_t field) {
    return gamedata::whole_value(raw(n).substr(field, 8));
  };
  gamedata::TransferEntry entry;
  const std::string sender = gamedata::parse_record(raw(from)).name;
  const std::string recipient = gamedata::parse_record(raw(to)).name;
  entry.sender = {sender, raw(from),
                  with_money(raw(from), 15, std::to_string(money(from, 15) - amount))};
  entry.recipient = {recipient, raw(to),
                     with_money(raw(to), 23, std::to_string(money(to, 23) + amount))};
  entry.mail_name = "MAIL." + std::to_string(to);
  entry.mail_line =
      "`%" + sender + "`7 sent `$$ " + std::to_string(amount) + "`7 to your bank account.\r\n";
  return entry;
}

// Record `n` (from 1) of PLAYERS.DAT as `raw`.
void put_record(std::string& players, int n, const std::string& raw) {
  players.replace(static_cast<std::size_t>(n - 1) * 240, 240, raw);
}

}  // namespace

void a_recovery_leaves_the_nodes_next_journal(const std::filesystem::path& parent) {
  auto with_hand = [](const std::string& name, const std::string& hand) {
    gamedata::PlayerRecord record = e2e::sample_player(name);
    record.money_on_hand = hand;
    return record;
  };
  // Node 2 sent 10 from Aldo (3) to Bern (4), and is now sending 20 from Cara (5) to Dain (6).
  Visit visit(
      castle_game(caller_with("1000"),
                  {recipient("Merewyn", "2000"), with_hand("Aldo", "500"), recipient("Bern", "100"),
                   with_hand("Cara", "500"), recipient("Dain", "100")}),
      parent);
  const e2e::GameFolder& game = visit.game();
  std::string players = game.read("PLAYERS.DAT").value();
  gamedata::TransferEntry first = transfer(players, 3, 4, 10);
  gamedata::TransferEntry next = transfer(players, 5, 6, 20);
  // The first transfer is done: both records and the mail line written, and so marked. Of the
  // next one, the mail line and the sender's record are written.
  first.marks = "SR";
  next.marks = "S";
  put_record(players, 3, first.sender.after);
  put_record(players, 4, first.recipient.after);
  put_record(players, 5, next.sender.after);
  game.write("PLAYERS.DAT", players);
  game.write("MAIL.4", first.mail_line);
  game.write("MAIL.6", next.mail_line);

  // The first journal, held by node 2 and given a second name that keeps its link count at 1
  // once node 2's name for it is gone (a stale link count, as a client's cache can give).
  const std::string name = (game / "vocast-transfers/vocast-transfer.2").string();
  const std::string kept = (game / "kept-link").string();
  const std::string pending = (game / "vocast-transfers/pending/vocast-pending.2").string();
  game.write("vocast-transfers/vocast-transfer.2", gamedata::encode_transfer(first));
  game.write("vocast-transfers/pending/vocast-pending.2", gamedata::encode_transfer(next));
  ASSERT_EQ(link(name.c_str(), kept.c_str()), 0);
  std::optional<LockHolder> node_first(std::in_place, name, LockHolder::Range{});
  ASSERT_TRUE(node_first->holding());
  // The next journal's lock, held by this process for node 2 (a lock of its open file, which
  // no other close here drops).
  const int next_fd = open(pending.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(next_fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(next_fd, F_OFD_SETLK, &whole), 0);
  const int opens = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(inotify_add_watch(opens, kept.c_str(), IN_OPEN), 0);

  // The door starts and opens the first journal to finish it; it waits for node 2's lock.
  e2e::Door door(game, {.args = {"N1"}});
  pollfd opened{opens, POLLIN, 0};
  ASSERT_EQ(poll(&opened, 1, 10'000), 1) << "the door never opened node 2's journal";
  close(opens);
  // Node 2 removes the first journal as it lets go of it, having named its next journal so.
  ASSERT_EQ(rename(pending.c_str(), name.c_str()), 0);
  node_first->release();
  node_first.reset();
  ASSERT_TRUE(door.wait_for(k::kPause)) << door.received();
  EXPECT_EQ(game.read("vocast-transfers/vocast-transfer.2"), gamedata::encode_transfer(next))
      << "node 2's next journal lost its name";
  EXPECT_EQ(game.read("kept-link"), "") << "the first journal was not emptied";
  door.close_caller();
  door.wait_exit();

  // Node 2 is killed in the middle of its next transfer; the next start finishes it.
  close(next_fd);
  {
    e2e::Door again(game, {.args = {"N1"}});
    ASSERT_TRUE(again.wait_for(k::kPause)) << again.received();
    again.close_caller();
    again.wait_exit();
  }
  EXPECT_EQ(visit.record("Aldo").money_on_hand, "490");
  EXPECT_EQ(visit.record("Bern").money_in_bank, "110");
  EXPECT_EQ(visit.record("Cara").money_on_hand, "480");
  EXPECT_EQ(visit.record("Dain").money_in_bank, "120") << "the next transfer was left half done";
  EXPECT_EQ(game.read("MAIL.4"), first.mail_line);
  EXPECT_EQ(game.read("MAIL.6"), next.mail_line);
  EXPECT_EQ(journals_with_bytes(game), std::vector<std::string>{});
}

}  // namespace bank_kills
