// SIGHUP and SIGTERM from the board mean the caller is gone; SIGPIPE is ignored.
#pragma once

#include <csignal>

namespace host {

namespace detail {
// Set by the handler of SIGHUP and SIGTERM; read inline, as the display tests it before every
// character.
inline volatile std::sig_atomic_t hangup_flag = 0;
}  // namespace detail

// Installs the handlers and adds the signal pipe to the event loop, which then wakes at once.
void install_signal_handlers();
// True once SIGHUP or SIGTERM has arrived.
inline bool hangup_signalled() {
  return detail::hangup_flag != 0;
}
// How long the door may take to end on its own after the signal (10 s unless set); a door still
// running then has its terminals put back and exits with status 0.
void set_hangup_grace(unsigned seconds);
// What the process does last when the grace is over, in the signal handler (so only what is safe
// there): the door writes its end line.
void set_grace_over_hook(void (*hook)());

}  // namespace host
