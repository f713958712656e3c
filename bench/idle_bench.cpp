// The idle door: CPU time of a process waiting for a key on a real socket line, against a
// busy-polling loop over the same kind of descriptors in the same run.
//
//   idle_bench [seconds]     (30 when not given)
//
// Two children run side by side for the same time, each with a caller on its own socketpair: one
// waits in term::read_key with the one-second tick running, the other polls the line and the
// keyboard without ever blocking. The parent then sends each a key and reads their CPU times.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/ends.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "host/clock.h"
#include "host/signals.h"
#include "line/host_line.h"
#include "line/serial.h"
#include "sysop/keyboard.h"
#include "term/key_input.h"

namespace {

void connect_line(int fd) {
  door::install_visit_calls();
  line::line_settings().com_port = 3;
  line::serial_attach(line::make_socket_line(fd, true));
}

[[noreturn]] void idle_door(int fd) {
  connect_line(fd);
  host::install_signal_handlers();
  door::time_left() = {60, 0};
  door::hold_tick();
  door::visit().VisitActive = true;
  door::release_tick();
  try {
    term::read_key();
  } catch (const door::ProgramEnd&) {
  }
  _exit(0);
}

[[noreturn]] void busy_door(int fd) {
  connect_line(fd);
  for (;;) {
    if (line::serial_carrier_lost()) break;
    sysop::keyboard().read_key();
    if (line::serial_chars_waiting()) break;
  }
  _exit(0);
}

struct Child {
  pid_t pid = -1;
  int caller_fd = -1;
};

Child start(void (*door_body)(int)) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    std::perror("socketpair");
    std::exit(2);
  }
  Child child;
  child.pid = fork();
  if (child.pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child.pid == 0) {
    close(fds[1]);
    door_body(fds[0]);
  }
  close(fds[0]);
  child.caller_fd = fds[1];
  return child;
}

// Sends the child its key and waits for it to end; -1 when it had ended before the key came (its
// figure would then measure nothing).
double cpu_seconds_when_done(const Child& child) {
  int status = 0;
  rusage usage{};
  bool ended_early = wait4(child.pid, &status, WNOHANG, &usage) == child.pid;
  if (!ended_early && write(child.caller_fd, "x", 1) != 1) std::perror("write");
  if (!ended_early && wait4(child.pid, &status, 0, &usage) != child.pid) {
    std::perror("wait4");
    std::exit(2);
  }
  close(child.caller_fd);
  if (ended_early) return -1;
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (seconds < 1 || seconds > 110) {
    // read_key ends the door after 120 s without a key.
    std::fprintf(stderr, "usage: %s [seconds from 1 to 110]\n", argv[0]);
    return 2;
  }

  signal(SIGPIPE, SIG_IGN);
  Child idle = start(idle_door);
  Child busy = start(busy_door);
  sleep(static_cast<unsigned>(seconds));
  double idle_cpu = cpu_seconds_when_done(idle);
  double busy_cpu = cpu_seconds_when_done(busy);

  if (idle_cpu < 0 || busy_cpu < 0) {
    std::printf("FAIL: a child ended before its key (idle %s, busy %s)\n",
                idle_cpu < 0 ? "early" : "ok", busy_cpu < 0 ? "early" : "ok");
    return 1;
  }
  double ratio = busy_cpu > 0 ? idle_cpu / busy_cpu : 0;
  std::printf("waited %d s\n", seconds);
  std::printf("idle door (read_key):   %.4f s CPU\n", idle_cpu);
  std::printf("busy-polling loop:      %.4f s CPU\n", busy_cpu);
  std::printf("ratio idle/busy:        %.5f%% (limit 1%%)\n", ratio * 100);
  bool ok = busy_cpu > 0 && ratio < 0.01;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
