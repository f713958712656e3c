// The one place the door waits.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/event_loop.h"
#include "host/signals.h"
#include "sysop/console.h"

namespace {

using host::Millis;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void put(char c = 'x') { EXPECT_EQ(write(fds[1], &c, 1), 1); }
  char take() {
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    return c;
  }
  int fds[2];
};

class CountingView : public sysop::ConsoleView {
 public:
  void present(const sysop::Console&) override { ++presented; }
  int presented = 0;
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { host::set_clock(&clock_); }
  void TearDown() override {
    for (int id : ids_) loop().remove_input(id);
    host::set_clock(nullptr);
  }
  host::EventLoop& loop() { return host::event_loop(); }
  int add(int fd, host::EventLoop::Handler handler) {
    ids_.push_back(loop().add_input(fd, std::move(handler)));
    return ids_.back();
  }

  host::TestClock clock_;
  std::vector<int> ids_;
};

TEST_F(EventLoopTest, ReadyInputRunsItsHandlerAndTheClockStays) {
  Pipe a, b;
  std::vector<char> seen;
  short events = 0;
  add(a.fds[0], [&](short revents) {
    events = revents;
    seen.push_back(a.take());
  });
  add(b.fds[0], [&](short) { seen.push_back(b.take()); });
  a.put('a');
  b.put('b');
  const Millis before = clock_.monotonic();
  loop().wait_until(before + Millis(5000));
  EXPECT_EQ(seen, (std::vector<char>{'a', 'b'}));
  EXPECT_TRUE(events & POLLIN);
  EXPECT_EQ(clock_.monotonic(), before);
}

TEST_F(EventLoopTest, NothingReadyMovesTheTestClockToTheDeadline) {
  Pipe a;
  bool ran = false;
  add(a.fds[0], [&](short) { ran = true; });
  const Millis deadline = clock_.monotonic() + Millis(1234);
  loop().wait_until(deadline);
  EXPECT_FALSE(ran);
  EXPECT_EQ(clock_.monotonic(), deadline);
  // A deadline already past leaves the clock where it is.
  loop().wait_until(deadline - Millis(10));
  EXPECT_EQ(clock_.monotonic(), deadline);
}

TEST_F(EventLoopTest, PresentsTheConsoleBeforeWaiting) {
  CountingView view;
  sysop::console().attach(&view);
  loop().wait_until(clock_.monotonic() + Millis(10));
  sysop::console().detach(&view);
  EXPECT_EQ(view.presented, 1);
}

TEST_F(EventLoopTest, HandlersMayAddAndRemoveInputs) {
  Pipe a, b, c;
  int b_runs = 0, c_runs = 0;
  int b_id = 0;
  add(a.fds[0], [&](short) {
    a.take();
    loop().remove_input(b_id);  // ready in the same pass, yet no longer watched
    add(c.fds[0], [&](short) {
      ++c_runs;
      c.take();
    });
  });
  b_id = add(b.fds[0], [&](short) {
    ++b_runs;
    b.take();
  });
  b.put();
  a.put();
  c.put();
  loop().wait_until(clock_.monotonic() + Millis(100));
  EXPECT_EQ(b_runs, 0);
  EXPECT_EQ(c_runs, 0) << "an input added during dispatch is watched from the next wait";
  loop().wait_until(clock_.monotonic() + Millis(100));
  EXPECT_EQ(c_runs, 1);
  b.take();
}

TEST_F(EventLoopTest, HandlerMayRemoveItself) {
  Pipe a;
  int runs = 0;
  int id = 0;
  id = loop().add_input(a.fds[0], [&](short) {
    ++runs;
    loop().remove_input(id);
  });
  a.put();
  loop().wait_until(clock_.monotonic() + Millis(100));
  loop().wait_until(clock_.monotonic() + Millis(100));
  EXPECT_EQ(runs, 1);
}

TEST_F(EventLoopTest, HangUpIsReportedToTheHandler) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  short events = 0;
  add(fds[0], [&](short revents) { events = revents; });
  loop().wait_until(clock_.monotonic() + Millis(100));
  EXPECT_TRUE(events & POLLHUP);
  close(fds[0]);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

void on_usr1(int) {}

// With the real clock the wait sleeps in poll until the deadline: a signal in between does not
// end it early, and the wait costs no CPU time.
TEST_F(EventLoopTest, RealClockSleepsThroughSignalsWithoutSpinning) {
  host::set_clock(nullptr);
  struct sigaction action {
  }, old{};
  action.sa_handler = on_usr1;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &old);
  Pipe idle;
  add(idle.fds[0], {});

  pthread_t waiter = pthread_self();
  std::thread interrupter([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiter, SIGUSR1);
  });
  const double cpu_before = cpu_seconds();
  const Millis start = host::clock().monotonic();
  loop().wait_until(start + Millis(400));
  const Millis waited = host::clock().monotonic() - start;
  const double cpu = cpu_seconds() - cpu_before;
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_GE(waited.count(), 399);
  EXPECT_LT(waited.count(), 2000);
  EXPECT_LT(cpu, 0.05);
}

// The board's signal wakes a wait at once and reads as a hang-up; SIGPIPE never kills the door.
// Each case runs in a child, since the handlers and the flag are the whole process's.
TEST(Signals, HangUpWakesTheWaitAndPipeIsIgnored) {
  for (int sig : {SIGHUP, SIGTERM}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::install_signal_handlers();
      if (host::hangup_signalled()) _exit(10);
      int dead[2];
      if (pipe(dead) != 0) _exit(11);
      close(dead[0]);
      if (write(dead[1], "x", 1) != -1 || errno != EPIPE) _exit(12);
      if (write(ready[1], "r", 1) != 1) _exit(13);
      const Millis start = host::clock().monotonic();
      host::event_loop().wait_until(start + Millis(20000));
      if (!host::hangup_signalled()) _exit(14);
      if (host::clock().monotonic() - start > Millis(5000)) _exit(15);
      _exit(0);
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    usleep(50000);  // let the child block in poll
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    close(ready[0]);
    close(ready[1]);
  }
}

}  // namespace
