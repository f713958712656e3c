// SIGHUP and SIGTERM from the board mean the caller is gone; SIGPIPE is ignored.
#pragma once

namespace host {

// Installs the handlers and adds the signal pipe to the event loop, which then wakes at once.
void install_signal_handlers();
// True once SIGHUP or SIGTERM has arrived.
bool hangup_signalled();
// How long the door may take to end on its own after the signal (10 s unless set); a door still
// running then has its terminals put back and exits with status 0.
void set_hangup_grace(unsigned seconds);

}  // namespace host
