// The node's keyboard: sources merged in order, their descriptors watched by the event loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/event_loop.h"
#include "sysop/keyboard.h"

namespace {

using host::Millis;

// Keys written into a pipe, one byte each.
class PipeKeys : public sysop::KeySource {
 public:
  PipeKeys() { EXPECT_EQ(pipe(fds_), 0); }
  ~PipeKeys() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const override { return fds_[0]; }
  std::string read_key() override { return {}; }  // keys stay in the pipe: it stays readable
  void press() { EXPECT_EQ(write(fds_[1], "k", 1), 1); }

 private:
  int fds_[2];
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { host::set_clock(&clock_); }
  void TearDown() override { host::set_clock(nullptr); }
  // Whether a wait of a second returned before its deadline.
  bool woke_early() {
    Millis start = clock_.monotonic();
    host::event_loop().wait_until(start + Millis(1000));
    return clock_.monotonic() < start + Millis(1000);
  }
  host::TestClock clock_;
};

TEST_F(KeyboardTest, FirstWaitingKeyInAttachOrder) {
  sysop::QueuedKeys first, second;
  sysop::Keyboard& board = sysop::keyboard();
  board.attach(&first);
  board.attach(&second);
  second.push("b");
  first.push("a1");
  first.push(std::string("\0H", 2));
  EXPECT_EQ(board.read_key(), "a1");
  EXPECT_EQ(board.read_key(), std::string("\0H", 2));
  EXPECT_EQ(board.read_key(), "b");
  EXPECT_EQ(board.read_key(), "");
  board.detach(&first);
  first.push("gone");
  EXPECT_EQ(board.read_key(), "");
  board.detach(&second);
}

TEST_F(KeyboardTest, AttachedDescriptorWakesTheLoopUntilDetached) {
  PipeKeys keys;
  keys.press();
  EXPECT_FALSE(woke_early());
  sysop::keyboard().attach(&keys);
  EXPECT_TRUE(woke_early());
  sysop::keyboard().detach(&keys);
  EXPECT_FALSE(woke_early());
}

// A terminal that went away must not keep the loop awake: the wait would turn into a spin.
TEST_F(KeyboardTest, ClosedTerminalStopsWakingTheLoop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  close(fds[1]);
  {
    sysop::TerminalKeys keys(fds[0]);  // not a terminal: read as it is
    sysop::keyboard().attach(&keys);
    EXPECT_TRUE(woke_early());
    EXPECT_EQ(sysop::keyboard().read_key(), "q");
    EXPECT_EQ(sysop::keyboard().read_key(), "");
    EXPECT_EQ(keys.fd(), -1);
    EXPECT_FALSE(woke_early());
    sysop::keyboard().detach(&keys);
  }
  close(fds[0]);
}

// A key typed while nothing asks for keys (a pause, the error report's wait) wakes the loop once;
// the key is taken in and kept, so the waits after it sleep again.
TEST_F(KeyboardTest, KeyTypedDuringAWaitThatReadsNoKeysWakesItOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    sysop::TerminalKeys keys(fds[0]);
    sysop::keyboard().attach(&keys);
    ASSERT_EQ(write(fds[1], "\x1b[A", 3), 3);
    EXPECT_TRUE(woke_early());
    EXPECT_FALSE(woke_early());
    EXPECT_EQ(sysop::keyboard().read_key(), std::string("\0H", 2));
    sysop::keyboard().detach(&keys);
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
