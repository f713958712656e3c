// Watching a headless node from another terminal: the real vocast-watch under a pty attached to a
// door whose caller is on a socketpair.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sysop/watch.h"
#include "test_castle_visit.h"

namespace {

using castle_e2e::caller_with;
using castle_e2e::castle_game;
using castle_e2e::Visit;
namespace k = castle_e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The door and the watcher find the socket by the default rule under this runtime folder.
std::string runtime_env(const e2e::GameFolder& game) {
  return "XDG_RUNTIME_DIR=" + game.path().string();
}
std::filesystem::path socket_path(const e2e::GameFolder& game) {
  const std::string name =
      std::filesystem::path(sysop::default_watch_socket(1, std::filesystem::canonical(game.path())))
          .filename();
  return game.path() / "vocast" / name;
}

constexpr uid_t kNobody = 65534;

// vocast-watch running on a pty of 80x25.
class Watcher {
 public:
  // Runs in `game`'s folder with the runtime folder of runtime_env(game) unless `env` names one,
  // as root or (`as_nobody`) as the user nobody.
  Watcher(const e2e::GameFolder& game, std::vector<std::string> args, std::string env = "",
          bool as_nobody = false) {
    std::vector<std::string> words{VOCAST_WATCH_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (env.empty()) env = runtime_env(game);
    const std::string dir = game.path().string();
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&pty_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(125);
      if (chdir(dir.c_str()) != 0) _exit(126);
      putenv(const_cast<char*>(env.c_str()));
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Watcher() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pty_ >= 0) close(pty_);
  }

  void type(std::string_view keys) {
    ASSERT_EQ(write(pty_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Reads what the watcher's terminal has received, waiting at most `wait`.
  void pump(e2e::Millis wait) {
    if (pty_ < 0) return;
    pollfd p{pty_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[65536];
    const ssize_t n = read(pty_, buf, sizeof buf);
    if (n > 0) {
      shown_.append(buf, static_cast<std::size_t>(n));
    } else {
      close(pty_);  // EIO: the watcher has ended
      pty_ = -1;
    }
  }

  e2e::Screen screen() const {
    e2e::Screen screen;
    screen.feed_utf8(shown_);
    return screen;
  }
  const std::string& shown() const { return shown_; }

  // The exit status once the watcher has ended.
  std::optional<int> wait_exit(e2e::Millis deadline = e2e::kDefaultDeadline) {
    const auto until = Clock::now() + deadline;
    while (!status_ && Clock::now() < until) {
      pump(10ms);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    for (int i = 0; i < 5 && pty_ >= 0; ++i) pump(10ms);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int pty_ = -1;
  std::string shown_;
  std::optional<int> status_;
};

// Waits, reading both the caller's line and the watcher's terminal, until `done` holds.
template <typename Done>
bool both_until(e2e::Door& door, Watcher& watcher, Done done,
                e2e::Millis deadline = e2e::kDefaultDeadline) {
  const auto until = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() >= until) return false;
    door.drain_for(5ms);
    watcher.pump(5ms);
  }
  return true;
}

bool watcher_shows(e2e::Door& door, Watcher& watcher, std::string_view text) {
  return both_until(door, watcher, [&] { return watcher.screen().contains(text); });
}

std::string rows(const e2e::Screen& screen, int from, int to) {
  std::string text;
  for (int row = from; row <= to; ++row) text += screen.row(row) + "\n";
  return text;
}

TEST(Watch, WatcherSeesTheNodeChatsWithTheCallerAndDetaches) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter({runtime_env(visit.game())});
  e2e::Door& door = visit.door();

  struct stat info {};
  ASSERT_EQ(stat(socket_path(visit.game()).c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(socket_path(visit.game()).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Attaching in the middle of the visit: the screen as it stands, and the status bar.
  Watcher watcher(visit.game(), {"1"});
  ASSERT_TRUE(watcher_shows(door, watcher, k::kPrompt)) << watcher.shown();
  ASSERT_TRUE(both_until(
      door, watcher, [&] { return watcher.screen().row(25).find("Smith") != std::string::npos; }));
  {
    const e2e::Screen seen = watcher.screen();
    EXPECT_EQ(rows(seen, 1, 24), rows(door.caller_screen(), 1, 24));
    const std::string bar = seen.row(25);
    EXPECT_EQ(bar.find("Gandalf"), 5u) << bar;
    EXPECT_NE(bar.find("John Smith"), std::string::npos) << bar;
    EXPECT_NE(bar.find("^T = "), std::string::npos) << bar;
    EXPECT_EQ(seen.cell(25, 6).fg, 10);
    EXPECT_EQ(seen.cell(25, 6).bg, 1);
  }

  // Ctrl-T from the watcher at the menu prompt: the chat, on both screens.
  watcher.type("\x14");
  ASSERT_TRUE(visit.expect("SYSOP enters your mind!!"));
  ASSERT_TRUE(watcher_shows(door, watcher, "SYSOP enters your mind!!"));
  // Each key is echoed in its side's colour with the chat cursor after it, so the text is
  // looked for on the rendered screens.
  watcher.type("hail");
  ASSERT_TRUE(watcher_shows(door, watcher, "hail"));
  ASSERT_TRUE(both_until(door, watcher, [&] { return door.caller_screen().contains("hail"); }));
  door.send("well met");
  ASSERT_TRUE(both_until(door, watcher, [&] { return door.caller_screen().contains("well met"); }));
  ASSERT_TRUE(watcher_shows(door, watcher, "well met"));
  ASSERT_TRUE(watcher_shows(door, watcher, "hail"));
  {
    const e2e::Screen caller = door.caller_screen();
    const auto sysop_text = caller.find("hail");
    const auto caller_text = caller.find("well met");
    ASSERT_TRUE(sysop_text && caller_text);
    EXPECT_EQ(caller.cell(sysop_text->first, sysop_text->second).fg, 12);
    EXPECT_EQ(caller.cell(caller_text->first, caller_text->second).fg, 10);
  }
  watcher.type("\x14");  // the chat ends and the menu is drawn again
  ASSERT_TRUE(visit.expect("\x1b[2J"));
  ASSERT_TRUE(visit.at(k::kMenu));

  // Ctrl-] detaches; the visit goes on and the door keeps listening.
  watcher.type("\x1d");
  EXPECT_EQ(watcher.wait_exit(), 0);
  EXPECT_NE(watcher.shown().find("detached from node 1"), std::string::npos) << watcher.shown();
  ASSERT_TRUE(visit.step("v", k::kPause));
  ASSERT_TRUE(visit.step(" ", k::kPrompt));
  EXPECT_TRUE(std::filesystem::exists(socket_path(visit.game())));
  visit.leave();
  EXPECT_FALSE(std::filesystem::exists(socket_path(visit.game())));
}

// A door asleep at its prompt still shows the time left, to the second, to whoever watches: the
// watcher's status bar counts down while nobody types.
TEST(Watch, WatcherSeesTheTimeLeftCountDownWhileTheDoorWaits) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter({runtime_env(visit.game())});
  e2e::Door& door = visit.door();
  Watcher watcher(visit.game(), {"1"});
  ASSERT_TRUE(watcher_shows(door, watcher, k::kPrompt)) << watcher.shown();

  // Seconds left as the bar shows them at columns 55..63 ("M:SS"), each new value once.
  std::vector<int> shown;
  const auto until = Clock::now() + 4500ms;
  while (Clock::now() < until) {
    door.drain_for(5ms);
    watcher.pump(20ms);
    const e2e::Screen seen = watcher.screen();
    std::string field;
    for (int col = 55; col <= 63; ++col) field += seen.cell(25, col).text;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 3 > field.size()) continue;
    const int left = std::stoi(field.substr(0, colon)) * 60 + std::stoi(field.substr(colon + 1));
    if (shown.empty() || shown.back() != left) shown.push_back(left);
  }
  ASSERT_GE(shown.size(), 3u) << "the time left shown did not change every second";
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i], shown[i - 1]) << i;
  EXPECT_LE(shown.front() - shown.back(), 6);
  visit.leave();
}

TEST(Watch, WatcherIsToldWhenTheDoorEndsOrIsNotRunning) {
  Visit visit(castle_game(caller_with("1000")));
  {
    Watcher early(visit.game(), {"N1"});
    EXPECT_EQ(early.wait_exit(), 1);
    EXPECT_NE(early.shown().find("node 1 has no door running"), std::string::npos) << early.shown();
  }
  visit.enter({runtime_env(visit.game())});
  Watcher watcher(visit.game(), {"1"});
  ASSERT_TRUE(watcher_shows(visit.door(), watcher, k::kPrompt));
  visit.door().send("G");
  EXPECT_EQ(watcher.wait_exit(), 0);
  EXPECT_NE(watcher.shown().find("the door on node 1 has ended"), std::string::npos)
      << watcher.shown();
  EXPECT_EQ(visit.door().wait_exit(), 0);
}

// Two games on one machine, each with its own node 1, under one user and one runtime folder: each
// door has a watch socket of its own, and a watcher in a game's folder (or naming it) sees that
// game's node.
TEST(Watch, TwoGamesOnOneMachineEachWithANode1AreWatchedApart) {
  e2e::GameFolder session;  // the runtime folder of both doors and every watcher
  const std::string env = "XDG_RUNTIME_DIR=" + session.path().string();
  gamedata::PlayerRecord second_caller = caller_with("1000");
  second_caller.name = "Brannoc";
  Visit first(castle_game(caller_with("1000")));
  Visit second(castle_game(second_caller));
  first.enter({env});
  second.enter({env});

  const auto status_bar_names = [&](Visit& visit, Watcher& watcher, const std::string& name) {
    return both_until(visit.door(), watcher,
                      [&] { return watcher.screen().row(25).find(name) != std::string::npos; });
  };
  Watcher of_first(first.game(), {"1"}, env);
  Watcher of_second(second.game(), {"1"}, env);
  EXPECT_TRUE(status_bar_names(first, of_first, "Gandalf")) << of_first.screen().row(25);
  EXPECT_TRUE(status_bar_names(second, of_second, "Brannoc")) << of_second.screen().row(25);
  EXPECT_EQ(of_second.screen().row(25).find("Gandalf"), std::string::npos);

  // From a folder of neither game: --dir names the game; without it the watcher cannot tell.
  e2e::GameFolder elsewhere;
  Watcher named(elsewhere, {"1", "--dir=" + second.game().path().string()}, env);
  EXPECT_TRUE(status_bar_names(second, named, "Brannoc")) << named.screen().row(25);
  Watcher unnamed(elsewhere, {"1"}, env);
  EXPECT_EQ(unnamed.wait_exit(), 1);
  EXPECT_NE(unnamed.shown().find("doors of 2 game folders run on node 1"), std::string::npos)
      << unnamed.shown();

  first.leave();
  // One game left on node 1: a watcher anywhere finds it.
  Watcher only(elsewhere, {"1"}, env);
  EXPECT_TRUE(status_bar_names(second, only, "Brannoc")) << only.shown();
  second.leave();
}

// A door started by a board daemon (no XDG_RUNTIME_DIR: its socket is under /tmp/vocast-<uid>) or
// from a login session (under its runtime folder), as the board's user or as root, and a watcher
// in the node folder as root or as the door's user, with or without a runtime folder of its own:
// the watcher finds the node's door whatever the two environments are.
struct FindCase {
  const char* name;
  bool door_as_nobody;
  bool door_in_session;  // the door has a runtime folder of its own
  bool watcher_as_nobody;
  bool watcher_in_session;  // the watcher has a runtime folder of its own (not the door's)
};

class FindTheDoor : public ::testing::TestWithParam<FindCase> {};

// A runtime folder of a login session: its user's own, mode 0700.
std::string session_env(const e2e::GameFolder& folder, bool nobody) {
  if (nobody && chown(folder.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown";
  chmod(folder.path().c_str(), 0700);
  return "XDG_RUNTIME_DIR=" + folder.path().string();
}

TEST_P(FindTheDoor, WhateverUserAndEnvironmentEachHas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door and the watcher as other users";
  const FindCase& c = GetParam();
  Visit visit(castle_game(caller_with("1000")));
  if (c.door_as_nobody) {
    // The board's user owns the game folder, as a board that runs its doors as itself needs.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(visit.game().path()))
      if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << entry.path();
    if (chown(visit.game().path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown";
  }
  e2e::GameFolder door_session;
  e2e::GameFolder watcher_session;
  e2e::Launch launch{.args = {"N1"}};
  launch.env = {c.door_in_session ? session_env(door_session, c.door_as_nobody)
                                  : "XDG_RUNTIME_DIR="};
  if (c.door_as_nobody) {
    launch.program = "setpriv";
    launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", VOCAST_BINARY, "N1"};
  }
  visit.enter_with(launch);

  Watcher watcher(
      visit.game(), {"1"},
      c.watcher_in_session ? session_env(watcher_session, c.watcher_as_nobody) : "XDG_RUNTIME_DIR=",
      c.watcher_as_nobody);
  EXPECT_TRUE(both_until(visit.door(), watcher, [&] {
    return watcher.screen().row(25).find("Gandalf") != std::string::npos;
  })) << watcher.shown();
  watcher.type("\x1d");
  EXPECT_EQ(watcher.wait_exit(), 0) << watcher.shown();
  visit.leave();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, FindTheDoor,
    ::testing::Values(FindCase{"BoardDaemonsDoorRootInASession", true, false, false, true},
                      FindCase{"BoardDaemonsDoorRootWithoutASession", true, false, false, false},
                      FindCase{"BoardDaemonsDoorItsUserInASession", true, false, true, true},
                      FindCase{"SessionDoorRootWithoutASession", true, true, false, false},
                      FindCase{"SessionDoorRootInAnotherSession", true, true, false, true},
                      FindCase{"RootsDoorRootInASession", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A user who is neither the door's nor root is told whose door it is, not that none runs.
TEST(Watch, AnotherUsersDoorIsNamedToAWatcherWhoMayNotWatchIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another user";
  Visit visit(castle_game(caller_with("1000")));
  visit.enter({"XDG_RUNTIME_DIR="});  // root's door, under /tmp/vocast-0
  chmod(visit.game().path().c_str(), 0755);
  Watcher watcher(visit.game(), {"1"}, "XDG_RUNTIME_DIR=", true);
  EXPECT_EQ(watcher.wait_exit(), 1);
  EXPECT_NE(watcher.shown().find("the door on node 1 listens at /tmp/vocast-0/"), std::string::npos)
      << watcher.shown();
  EXPECT_NE(
      watcher.shown().find("in a folder that only root (uid 0) may enter: watch as that user"),
      std::string::npos)
      << watcher.shown();
  visit.leave();
}

// A child process running as `nobody` connects to the socket; its exit status says what it found.
enum Found { kRefusedByPermissions = 10, kClosedWithoutData, kGotData, kOther };

int connect_as_nobody(const std::filesystem::path& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(kOther);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      _exit(errno == EACCES ? kRefusedByPermissions : kOther);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(kOther);
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    _exit(n == 0 ? kClosedWithoutData : n > 0 ? kGotData : kOther);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Watch, OtherUsersAreRefusedAndTheSocketGoesWithTheDoor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  struct End {
    const char* name;
    bool signal;
  };
  for (const End end : {End{"leaving with G", false}, End{"SIGTERM", true}}) {
    Visit visit(castle_game(caller_with("1000")));
    visit.enter({runtime_env(visit.game())});
    const std::filesystem::path path = socket_path(visit.game());
    // The folders and the socket keep others out; with them opened up, the door itself refuses.
    EXPECT_EQ(connect_as_nobody(path), kRefusedByPermissions) << end.name;
    chmod(visit.game().path().c_str(), 0755);
    chmod(path.parent_path().c_str(), 0755);
    chmod(path.c_str(), 0666);
    EXPECT_EQ(connect_as_nobody(path), kClosedWithoutData) << end.name;
    // The visit is undisturbed.
    ASSERT_TRUE(visit.step("v", k::kPause)) << end.name;
    ASSERT_TRUE(visit.step(" ", k::kPrompt)) << end.name;

    if (end.signal) {
      kill(visit.door().pid(), SIGTERM);
      EXPECT_EQ(visit.door().wait_exit(), 0) << end.name;
    } else {
      visit.leave();
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << end.name;
  }
}

TEST(Watch, StaleSocketIsReplacedAndALiveOneIsNotTaken) {
  Visit visit(castle_game(caller_with("1000")));
  const std::filesystem::path path = socket_path(visit.game());
  std::filesystem::create_directory(path.parent_path());
  chmod(path.parent_path().c_str(), 0700);
  // A socket file left by a door that was killed: bound, then closed without removing it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);

  visit.enter({runtime_env(visit.game())});
  Watcher watcher(visit.game(), {"1"});
  ASSERT_TRUE(watcher_shows(visit.door(), watcher, k::kPrompt)) << watcher.shown();

  // A second door on the same node leaves the first one's socket alone and says so locally.
  e2e::Door second(visit.game(),
                   e2e::Launch{.args = {"N1"}, .pty = true, .env = {runtime_env(visit.game())}});
  EXPECT_TRUE(second.wait_for_terminal("another door is listening at")) << second.terminal();
  second.close_caller();
  second.wait_exit();
  EXPECT_TRUE(std::filesystem::exists(path));
  watcher.type("\x1d");
  EXPECT_EQ(watcher.wait_exit(), 0);
  visit.leave();
}

// How long the caller waits, after sending `keys`, until `text` arrives.
e2e::Millis answer_time(e2e::Door& door, std::string_view keys, std::string_view text) {
  const std::size_t from = door.received().size();
  const auto start = Clock::now();
  door.send(keys);
  while (door.received().find(text, from) == std::string::npos) {
    if (Clock::now() - start > 10s || !door.running()) {
      ADD_FAILURE() << "no \"" << text << "\" after " << testing::PrintToString(keys);
      break;
    }
    door.drain_for(1ms);
  }
  return std::chrono::duration_cast<e2e::Millis>(Clock::now() - start);
}

// The stats screen and the castle menu after it.
e2e::Millis round_trip(e2e::Door& door) {
  const e2e::Millis stats = answer_time(door, "v", k::kPause);
  return stats + answer_time(door, " ", k::kPrompt);
}

e2e::Millis median(std::vector<e2e::Millis> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

TEST(Watch, StalledWatcherDoesNotSlowTheCaller) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter({runtime_env(visit.game())});
  std::vector<e2e::Millis> alone;
  for (int i = 0; i < 15; ++i) alone.push_back(round_trip(visit.door()));

  // A watcher that connects and never reads: the door fills its socket and then drops it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path(visit.game()).c_str(), sizeof address.sun_path - 1);
  const int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<e2e::Millis> watched;
  bool dropped = false;
  while (!dropped && watched.size() < 1000 && (watched.empty() || watched.back() < 1s)) {
    watched.push_back(round_trip(visit.door()));
    pollfd p{stalled, POLLIN, 0};
    dropped = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }
  EXPECT_TRUE(dropped) << "the stalled watcher was never dropped after " << watched.size();
  close(stalled);

  const e2e::Millis slowest = *std::max_element(watched.begin(), watched.end());
  EXPECT_LT(median(watched).count(), 50) << "alone: " << median(alone).count() << " ms";
  EXPECT_LT(median(watched), median(alone) + 20ms) << "alone: " << median(alone).count() << " ms";
  EXPECT_LT(slowest, 1000ms);
  visit.leave();
}

// The processor time the door has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// More watchers than the door takes: at most kMaxWatchers attach, while the door keeps
// descriptors for its own files; every other one is sent a line that says why and closed. The
// door does not spin over them, and the caller's visit goes on.
struct CrowdCase {
  const char* name;
  int open_files;   // the door's limit of open files; 0 for the usual one
  const char* why;  // in the refusal line
  std::size_t most_attached;
};

class Crowd : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(Crowd, WatchersPastWhatTheDoorTakesAreRefusedWithALine) {
  const CrowdCase& c = GetParam();
  Visit visit(castle_game(caller_with("1000")));
  e2e::Launch launch{.args = {"N1"}, .env = {runtime_env(visit.game())}};
  if (c.open_files > 0) {
    launch.program = "prlimit";
    launch.args = {"--nofile=" + std::to_string(c.open_files), VOCAST_BINARY, "N1"};
  }
  visit.enter_with(launch);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path(visit.game()).c_str(), sizeof address.sun_path - 1);
  std::vector<int> sockets;
  std::size_t attached = 0, refused = 0;
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockets.push_back(fd);
    std::string first;
    for (auto until = Clock::now() + 5s; first.empty() && Clock::now() < until;) {
      visit.door().drain_for(5ms);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5) != 1) continue;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) first.assign(buffer, static_cast<std::size_t>(n));
      if (n == 0) break;
    }
    if (first.starts_with(sysop::kRefusal)) {
      ++refused;
      EXPECT_NE(first.find(c.why), std::string::npos) << first;
      EXPECT_TRUE(first.ends_with("\r\n")) << first;
    } else {
      ASSERT_FALSE(first.empty()) << "watcher " << i << " got neither the console nor a refusal";
      ++attached;
    }
  }
  EXPECT_LE(attached, c.most_attached);
  EXPECT_EQ(attached + refused, 16u);

  // A second with all of them still connected: the door waits, it does not spin.
  const long before = cpu_ticks(visit.door().pid());
  visit.door().drain_for(1s);
  EXPECT_LT(cpu_ticks(visit.door().pid()) - before, sysconf(_SC_CLK_TCK) / 2);

  // The caller's visit needs files, and has them.
  ASSERT_TRUE(visit.step("r", k::kBank));
  ASSERT_TRUE(visit.expect(k::kPrompt));
  ASSERT_TRUE(visit.step("g", k::kMenu));
  for (int fd : sockets) close(fd);
  visit.leave();
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, Crowd,
    ::testing::Values(CrowdCase{"MoreThanTheCap", 0, "watchers already, the most it takes",
                                sysop::kMaxWatchers},
                      // Room for the door's own descriptors and its files, and a few more.
                      CrowdCase{"FewDescriptors", 26, "descriptor", sysop::kMaxWatchers - 1}),
    [](const auto& info) { return std::string(info.param.name); });

// vocast-watch shows the refusal and ends.
TEST(Watch, VocastWatchShowsTheRefusal) {
  Visit visit(castle_game(caller_with("1000")));
  visit.enter({runtime_env(visit.game())});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path(visit.game()).c_str(), sizeof address.sun_path - 1);
  std::vector<int> sockets;
  for (std::size_t i = 0; i < sysop::kMaxWatchers; ++i) {
    sockets.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(sockets.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pollfd p{sockets.back(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10'000), 1) << "watcher " << i << " got no console";
  }
  Watcher extra(visit.game(), {"1"});
  EXPECT_EQ(extra.wait_exit(), 1);
  EXPECT_NE(extra.shown().find("refused this watcher: this node has 8 watchers already"),
            std::string::npos)
      << extra.shown();
  for (int fd : sockets) close(fd);
  visit.leave();
}

}  // namespace
