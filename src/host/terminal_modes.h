// The terminals the door reads from (the sysop's, a caller's pty or serial device on standard
// input): their modes as the door found them, kept where every end of the process can put them
// back (an ordinary end, exit(), and the last resort after the board's hang-up signal).
#pragma once

#include <termios.h>

namespace host {

// The door's first act, before it reads any file: when `fd` is a terminal, no byte that arrives
// there from now on is echoed, edited into lines or turned into a signal, whatever the terminal
// turns out to be (the caller's line or the sysop's keys). Its modes are kept first and put back
// at every end. SIGINT, SIGQUIT and SIGTSTP are ignored from here on. A door started in the
// background of that terminal leaves its modes alone (the terminal's keys do not reach it).
void take_terminal(int fd);

// Keeps `fd`'s modes as they are now, unless they are kept already: the first modes kept are the
// ones put back, however often the terminal is changed afterwards. False when `fd` is not a
// terminal or may not be changed by this process (a background process of it).
bool keep_terminal_modes(int fd);

// Sets `fd` to `mode`, keeping its modes first (see keep_terminal_modes); false when they could
// not be kept, and then nothing is set.
bool set_terminal_modes(int fd, const termios& mode);

// Puts `fd` back as it was kept, and forgets it.
void restore_terminal(int fd);

// Puts every kept terminal back (safe in a signal handler).
void restore_terminals();

// `mode` changed for reading every key as it is typed: no echo, no signals from keys, no line
// editing, CR kept as CR, eight bits. Output processing is left as it was for whoever draws on
// the terminal.
termios raw_key_mode(termios mode);

}  // namespace host
