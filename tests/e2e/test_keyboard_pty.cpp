// The sysop's terminal keyboard on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/event_loop.h"
#include "host/signals.h"
#include "host/terminal_modes.h"
#include "line/host_line.h"
#include "sysop/keyboard.h"

namespace {

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string extended(int scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

class PtyKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Wait (bounded) until the line discipline has the bytes for the slave side.
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
  }

  std::vector<std::string> keys_from(sysop::TerminalKeys& keys) {
    std::vector<std::string> out;
    for (std::string key = keys.read_key(); !key.empty(); key = keys.read_key()) out.push_back(key);
    return out;
  }

  termios modes() {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(PtyKeys, TerminalSequencesBecomePcKeys) {
  struct Case {
    std::string bytes;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"\x1b[A\x1b[B\x1b[D\x1b[C", {extended(72), extended(80), extended(75), extended(77)}},
      {"\x1bOA\x1b[1;5B", {extended(72), extended(80)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH",
       {extended(71), extended(79), extended(71), extended(79), extended(71)}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {extended(73), extended(81), extended(82), extended(83)}},
      {"\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[23~\x1b[24~",
       {extended(59), extended(62), extended(63), extended(68), extended(133), extended(134)}},
      {"\x1b[[A\x1b[[E", {extended(59), extended(63)}},
      {"a\r\x7f\x14", {"a", "\r", "\b", "\x14"}},
      {"\x1b", {"\x1b"}},
      {"\x1bx", {"\x1b", "x"}},
      {"\x1b[99~q", {"q"}},    // an unknown sequence makes no key
      {"\xc3\xa4", {"\x84"}},  // UTF-8 a-umlaut is CP437 132
  };
  sysop::TerminalKeys keys(slave_);
  for (const Case& c : cases) {
    type(c.bytes);
    EXPECT_EQ(keys_from(keys), c.keys) << testing::PrintToString(c.bytes);
  }
}

TEST_F(PtyKeys, SequenceSplitAcrossReadsIsOneKey) {
  sysop::TerminalKeys keys(slave_);
  type("\x1b[");
  EXPECT_EQ(keys.read_key(), "");
  type("2");
  EXPECT_EQ(keys.read_key(), "");
  type("4~z");
  EXPECT_EQ(keys_from(keys), (std::vector<std::string>{extended(134), "z"}));
}

TEST_F(PtyKeys, RawWhileOpenAndRestoredAfterwards) {
  {
    sysop::TerminalKeys keys(slave_);
    termios raw = modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  }
  EXPECT_TRUE(same_modes(modes(), before_));
}

TEST_F(PtyKeys, KeyboardWakesTheEventLoopForTheTerminal) {
  sysop::TerminalKeys keys(slave_);
  sysop::keyboard().attach(&keys);
  type("\x1b[C");
  host::Millis start = host::clock().monotonic();
  host::event_loop().wait_until(start + host::Millis(5000));
  EXPECT_LT((host::clock().monotonic() - start).count(), 2000);
  EXPECT_EQ(sysop::keyboard().read_key(), extended(77));
  sysop::keyboard().detach(&keys);
}

// The modes come back when the process ends without unwinding: at exit, after the board's
// signal, and when the door is stuck after the signal.
TEST_F(PtyKeys, ModesRestoredWhenTheProcessEnds) {
  enum class End { Exit, Signal, StuckAfterSignal };
  for (End how : {End::Exit, End::Signal, End::StuckAfterSignal}) {
    const int which = static_cast<int>(how);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::install_signal_handlers();
      host::set_hangup_grace(1);
      // Never destroyed: the exit handler has to put the modes back.
      alignas(sysop::TerminalKeys) static unsigned char storage[sizeof(sysop::TerminalKeys)];
      new (storage) sysop::TerminalKeys(slave_);
      if (how == End::Exit) std::exit(0);
      if (how == End::StuckAfterSignal) {
        for (;;) pause();
      }
      while (!host::hangup_signalled())
        host::event_loop().wait_until(host::clock().monotonic() + host::Millis(10000));
      std::exit(0);
    }
    if (how != End::Exit) {
      // Wait until the child has made the terminal raw.
      for (int i = 0; i < 500 && (modes().c_lflag & ICANON); ++i) usleep(10000);
      EXPECT_EQ(modes().c_lflag & ICANON, 0u);
      kill(child, SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << which;
    EXPECT_TRUE(same_modes(modes(), before_)) << which;
  }
}

// The door's first act and the caller's line on the same terminal: the modes put back are the
// ones found before either changed them, at exit and when the door is stuck after the board's
// signal; the terminal's signal keys' signals do not end the door meanwhile.
TEST_F(PtyKeys, FirstActAndStdioLinePutBackTheModesFoundFirst) {
  for (bool stuck : {false, true}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::take_terminal(slave_);
      host::install_signal_handlers();
      host::set_hangup_grace(1);
      // Never closed: the ends of the process have to put the modes back.
      static std::unique_ptr<line::HostLine> line = line::make_stdio_line(slave_, slave_, {});
      for (int i = 0; i < 500 && !host::hangup_signalled(); ++i) {
        if (stuck) {
          pause();
        } else {
          host::event_loop().wait_until(host::clock().monotonic() + host::Millis(10000));
        }
      }
      std::exit(0);
    }
    // Wait until the line has made the terminal raw, output included.
    for (int i = 0; i < 500 && (modes().c_oflag & OPOST); ++i) usleep(10000);
    EXPECT_EQ(modes().c_oflag & OPOST, 0u);
    for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) kill(child, signal);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stuck " << stuck;
    EXPECT_TRUE(same_modes(modes(), before_)) << "stuck " << stuck;
  }
}

}  // namespace
