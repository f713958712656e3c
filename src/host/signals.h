// SIGHUP and SIGTERM from the board mean the caller is gone; SIGPIPE is ignored.
#pragma once

namespace host {

// Installs the handlers and adds the signal pipe to the event loop, which then wakes at once.
void install_signal_handlers();
// True once SIGHUP or SIGTERM has arrived.
bool hangup_signalled();

}  // namespace host
