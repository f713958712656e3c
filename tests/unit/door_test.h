// A fixture that gives each test a fresh door: global state reset, a test clock, a queue of
// sysop keys, an empty console, and (on request) a caller on a socketpair and a temporary folder
// as the current directory. DoorInFolderTest starts every test in a temporary folder;
// GameFolderTest makes that folder the game's, with the setup file's fight limits.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../door_state.h"
#include "../file_bytes.h"
#include "castle/castle_menu.h"
#include "door/ends.h"
#include "door/errors.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/clock.h"
#include "line/host_line.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "sysop/keyboard.h"
#include "term/key_input.h"
#include "term/local_display.h"

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_door_state();
    host::set_clock(&clock_);
    sysop::keyboard().attach(&keys_);
  }

  void TearDown() override {
    sysop::keyboard().detach(&keys_);
    host::set_clock(nullptr);
    line::serial_reset();
    if (caller_fd_ >= 0) close(caller_fd_);
    if (!old_dir_.empty()) {
      std::filesystem::current_path(old_dir_);
      std::filesystem::remove_all(temp_dir_);
    }
  }

  // Makes the run remote with the caller at the far end of a socketpair; returns the caller's end.
  int connect_caller(int com_port = 3) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ADD_FAILURE() << "socketpair";
    line::serial_attach(line::make_socket_line(fds[0], true));
    line::line_settings().com_port = com_port;
    caller_fd_ = fds[1];
    return caller_fd_;
  }

  // Everything the caller has received so far (non-blocking), what the door sent since its last
  // wait included: the line writes that at the next wait, which this stands for.
  std::string caller_received() {
    line::serial_flush();
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(caller_fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  void caller_types(const std::string& bytes) {
    ASSERT_EQ(write(caller_fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Makes a fresh temporary folder the current directory for the test.
  std::filesystem::path use_temp_dir() {
    old_dir_ = std::filesystem::current_path();
    temp_dir_ = std::filesystem::temp_directory_path() /
                ("vocast-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter_));
    std::filesystem::remove_all(temp_dir_);
    std::filesystem::create_directories(temp_dir_);
    std::filesystem::current_path(temp_dir_);
    return temp_dir_;
  }

  host::TestClock clock_;
  sysop::QueuedKeys keys_;
  int caller_fd_ = -1;
  std::filesystem::path old_dir_;
  std::filesystem::path temp_dir_;
  static inline int counter_ = 0;
};

// A fresh door whose current directory is a temporary folder of the test's own.
class DoorInFolderTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    use_temp_dir();
  }
};

// A fresh door in a folder of the test's own that holds the game's files (the data folder is the
// current one), with the fight limits the setup file gives: 30 forest fights, 3 player fights.
class GameFolderTest : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    door::visit().DataDir = "";
    door::visit().MaxForestFights = "30";
    door::visit().MaxPlayerFights = "3";
  }
};
