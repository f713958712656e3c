#include "host/terminal_modes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace host {

namespace {

struct KeptModes {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  dev_t device = 0;  // which terminal: a descriptor number may be used again for another one
  ino_t inode = 0;
  termios mode{};
};

std::array<KeptModes, 8> kept;

// Whether the slot's descriptor is still the terminal it was kept for (a descriptor closed
// without being put back may since have been opened again for something else).
bool still_there(const KeptModes& slot) {
  struct stat file {};
  return slot.active && fstat(slot.fd, &file) == 0 && file.st_dev == slot.device &&
         file.st_ino == slot.inode;
}

KeptModes* kept_for(int fd) {
  for (KeptModes& slot : kept)
    if (slot.fd == fd && still_there(slot)) return &slot;
  return nullptr;
}

void restore_at_exit() {
  restore_terminals();
}

}  // namespace

bool keep_terminal_modes(int fd) {
  if (kept_for(fd)) return true;
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return false;
  // A background process of its controlling terminal would be stopped by a change (SIGTTOU), and
  // the terminal's keys go to the foreground, not to it.
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground >= 0 && foreground != getpgrp()) return false;
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit(restore_at_exit);
  }
  struct stat file {};
  if (fstat(fd, &file) != 0) return false;
  for (KeptModes& slot : kept) {
    if (!still_there(slot)) {
      slot.fd = fd;
      slot.device = file.st_dev;
      slot.inode = file.st_ino;
      slot.mode = mode;
      slot.active = 1;
      return true;
    }
  }
  return false;
}

bool set_terminal_modes(int fd, const termios& mode) {
  if (!keep_terminal_modes(fd)) return false;
  tcsetattr(fd, TCSANOW, &mode);
  return true;
}

void restore_terminal(int fd) {
  if (KeptModes* slot = kept_for(fd)) {
    tcsetattr(slot->fd, TCSANOW, &slot->mode);
    slot->active = 0;
  }
}

void restore_terminals() {
  for (KeptModes& slot : kept)
    if (still_there(slot)) tcsetattr(slot.fd, TCSANOW, &slot.mode);
}

termios raw_key_mode(termios mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void take_terminal(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  set_terminal_modes(fd, raw_key_mode(mode));
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) sigaction(signal, &ignore, nullptr);
}

}  // namespace host
