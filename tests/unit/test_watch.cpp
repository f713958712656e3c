#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/clock.h"
#include "host/event_loop.h"
#include "sysop/console.h"
#include "sysop/console_view.h"
#include "sysop/keyboard.h"
#include "sysop/watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A socket bound at `path`; listening when asked.
int bound_socket(const fs::path& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(listen(fd, 4), 0);
  }
  return fd;
}

// Everything waiting on `fd` (a socket or a pipe), without waiting for more.
std::string received(int fd) {
  std::string bytes;
  char buffer[65536];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) == 1 && (p.revents & POLLIN);) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WatchEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vocast-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "run" / "node1.sock";
    sysop::console().reset();
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    endpoint_.close();
    sysop::console().reset();
    fs::remove_all(dir_);
  }

  // A watcher connected and accepted by the endpoint.
  int attach() {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path_);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    clients_.push_back(fd);
    const std::size_t before = endpoint_.watchers();
    for (int i = 0; i < 10 && endpoint_.watchers() == before; ++i) turn();
    EXPECT_EQ(endpoint_.watchers(), before + 1);
    return fd;
  }
  void detach(int fd) {
    std::erase(clients_, fd);
    close(fd);
  }
  // One pass of the event loop: what is ready is handled (at most a short wait otherwise).
  void turn(host::Millis wait = 200ms) {
    host::event_loop().wait_until(host::clock().monotonic() + wait);
  }
  void send_keys(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  fs::path dir_;
  fs::path path_;
  sysop::WatchEndpoint endpoint_;
  std::vector<int> clients_;
};

TEST(WatchSocket, DefaultPathPerNodeAndGameFolder) {
  const std::string tmp = "/tmp/vocast-" + std::to_string(geteuid()) + "/";
  struct Case {
    const char* runtime;  // XDG_RUNTIME_DIR, nullptr for unset
    int node;
    std::string folder;  // the default socket folder
  };
  const Case cases[] = {
      {"/run/user/1000", 3, "/run/user/1000/vocast/"},
      {nullptr, 0, tmp},
      {"", 12, tmp},
      {"relative/run", 1, tmp},
  };
  for (const Case& c : cases) {
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
    const std::string path = sysop::default_watch_socket(c.node, "/srv/castle");
    const std::string prefix = c.folder + "vocast-node" + std::to_string(c.node) + "-";
    ASSERT_TRUE(path.starts_with(prefix)) << path;
    const std::string id = path.substr(prefix.size());
    EXPECT_EQ(id.size(), 16u + 5u) << path;  // 16 hex digits and ".sock"
    EXPECT_TRUE(id.ends_with(".sock")) << path;
    EXPECT_EQ(sysop::default_watch_folder() + "/", c.folder);
  }
  // Two games on one machine, each with its own node 1, never share a socket; the same game
  // always gets the same one.
  EXPECT_NE(sysop::default_watch_socket(1, "/srv/castle"),
            sysop::default_watch_socket(1, "/srv/castle2"));
  EXPECT_NE(sysop::default_watch_socket(1, "/srv/a"), sysop::default_watch_socket(1, "/srv/b"));
  EXPECT_NE(sysop::default_watch_socket(1, "/srv/castle"),
            sysop::default_watch_socket(2, "/srv/castle"));
  EXPECT_EQ(sysop::default_watch_socket(1, "/srv/castle"),
            sysop::default_watch_socket(1, "/srv/castle"));
}

TEST_F(WatchEndpointTest, OwnerOnlySocketRemovedOnClose) {
  ASSERT_TRUE(endpoint_.open(path_.string())) << endpoint_.problem();
  struct stat info {};
  ASSERT_EQ(stat(path_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  attach();
  endpoint_.close();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
  EXPECT_EQ(endpoint_.watchers(), 0u);
}

TEST_F(WatchEndpointTest, WhatIsAlreadyAtThePath) {
  enum class There { StaleSocket, LiveDoor, File };
  struct Case {
    There there;
    bool opens;
    const char* problem;
  };
  const Case cases[] = {
      {There::StaleSocket, true, ""},
      {There::LiveDoor, false, "another door is listening at"},
      {There::File, false, "is not a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.there));
    fs::create_directories(path_.parent_path());
    int other = -1;
    if (c.there == There::File) {
      std::ofstream(path_) << "the sysop's notes";
    } else {
      other = bound_socket(path_, c.there == There::LiveDoor);
      if (c.there == There::StaleSocket) close(other);  // left behind: nobody listens
    }
    EXPECT_EQ(endpoint_.open(path_.string()), c.opens);
    EXPECT_NE(endpoint_.problem().find(c.problem), std::string::npos) << endpoint_.problem();
    if (c.opens) attach();
    endpoint_.close();
    // The endpoint removes its own socket and nothing else.
    EXPECT_EQ(fs::exists(fs::symlink_status(path_)), !c.opens);
    if (c.there == There::File) {
      std::ifstream in(path_);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the sysop's notes");
    }
    if (c.there == There::LiveDoor) close(other);
    fs::remove(path_);
    for (int fd : clients_) close(fd);
    clients_.clear();
  }
}

TEST_F(WatchEndpointTest, DefaultFolderOpenToOthersIsRefused) {
  ScopedEnv env("XDG_RUNTIME_DIR", dir_.c_str());
  fs::create_directory(dir_ / "vocast");
  chmod((dir_ / "vocast").c_str(), 0755);
  EXPECT_FALSE(endpoint_.open(sysop::default_watch_socket(1, "/srv/castle")));
  EXPECT_NE(endpoint_.problem().find("mode 0700"), std::string::npos) << endpoint_.problem();
  chmod((dir_ / "vocast").c_str(), 0700);
  EXPECT_TRUE(endpoint_.open(sysop::default_watch_socket(1, "/srv/castle"))) << endpoint_.problem();
}

// A watcher is sent the very bytes the sysop's terminal would get: the whole console first, then
// each change.
TEST_F(WatchEndpointTest, WatcherGetsWhatTheTerminalViewDraws) {
  sysop::Console& console = sysop::console();
  console.set_colours(14, 1);
  console.write_text("Enter Your Choice: \xB3\xDB");
  console.set_cursor(25, 1);
  console.set_colours(10, 1);
  console.write_text(std::string(80, 'x'));  // the status bar, column 80 included
  console.set_cursor(2, 5);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  sysop::TerminalView terminal(pipe_fds[1]);
  const auto drawn = [&] {
    terminal.present(console);
    return received(pipe_fds[0]);
  };

  ASSERT_TRUE(endpoint_.open(path_.string())) << endpoint_.problem();
  const int watcher = attach();
  const std::string first = received(watcher);
  EXPECT_EQ(first, drawn());
  EXPECT_NE(first.find("\xE2\x94\x82"), std::string::npos);  // CP437 179 as UTF-8

  console.set_colours(12, 0);
  console.write_text("V");
  console.present();
  const std::string change = received(watcher);
  EXPECT_EQ(change, drawn());
  EXPECT_LT(change.size(), 100u);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST_F(WatchEndpointTest, KeysComeFromOneWatcherAtATime) {
  ASSERT_TRUE(endpoint_.open(path_.string())) << endpoint_.problem();
  const int first = attach();
  const int second = attach();
  send_keys(second, "y");
  send_keys(first, "\x1b[Ax");
  turn();
  turn(10ms);
  sysop::Keyboard& keys = sysop::keyboard();
  EXPECT_EQ(keys.read_key(), std::string("\0H", 2));  // Up, as the terminal's keys are decoded
  EXPECT_EQ(keys.read_key(), "x");
  EXPECT_EQ(keys.read_key(), "");  // the second watcher watches only

  // Keys sent just before leaving still count; then the keys pass to the remaining watcher.
  send_keys(first, "q");
  detach(first);
  for (int i = 0; i < 10 && endpoint_.watchers() == 2; ++i) turn();
  EXPECT_EQ(endpoint_.watchers(), 1u);
  EXPECT_EQ(keys.read_key(), "q");
  send_keys(second, "z");
  turn();
  EXPECT_EQ(keys.read_key(), "z");
}

TEST_F(WatchEndpointTest, WatcherThatFallsBehindIsDroppedNotWaitedFor) {
  ASSERT_TRUE(endpoint_.open(path_.string())) << endpoint_.problem();
  const int stalled = attach();  // never reads
  const int reading = attach();
  sysop::Console& console = sysop::console();
  host::Millis slowest{0};
  for (int i = 0; i < 5000 && endpoint_.watchers() == 2; ++i) {
    // A whole screen that changes every time.
    console.set_cursor(1, 1);
    console.write_text(std::string(24 * 80 - 1, static_cast<char>('A' + i % 26)));
    const host::Millis start = host::clock().monotonic();
    console.present();
    slowest = std::max(slowest, host::clock().monotonic() - start);
    received(reading);
    turn(0ms);
  }
  EXPECT_EQ(endpoint_.watchers(), 1u);
  EXPECT_LT(slowest, 50ms);
  pollfd p{stalled, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
}

}  // namespace
