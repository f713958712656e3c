#include "host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "host/event_loop.h"
#include "host/terminal_modes.h"

namespace host {

namespace {

// Seconds the door has after the board's signal to save the character and end on its own. When
// it is stuck past that, the terminals are put back and the process ends.
volatile unsigned grace_seconds = 10;

int signal_pipe[2] = {-1, -1};

void on_hangup(int) {
  int saved_errno = errno;
  if (!detail::hangup_flag) {
    detail::hangup_flag = 1;
    alarm(grace_seconds);
  }
  if (signal_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void (*volatile grace_over_hook)() = nullptr;

void on_grace_over(int) {
  if (grace_over_hook != nullptr) grace_over_hook();
  restore_terminals();
  _exit(0);
}

void drain_signal_pipe(short) {
  char bytes[64];
  while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
    event_loop().add_input(signal_pipe[0], drain_signal_pipe);
  } else {
    signal_pipe[0] = signal_pipe[1] = -1;
  }

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaddset(&action.sa_mask, SIGTERM);
  // Ordinary system calls are restarted; poll() is not, and the pipe wakes it in any case.
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_hangup;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  struct sigaction grace {};
  sigemptyset(&grace.sa_mask);
  grace.sa_handler = on_grace_over;
  sigaction(SIGALRM, &grace, nullptr);

  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

void set_hangup_grace(unsigned seconds) {
  grace_seconds = seconds;
}

void set_grace_over_hook(void (*hook)()) {
  grace_over_hook = hook;
}

}  // namespace host
