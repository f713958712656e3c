#include "door/node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "host/dos_path.h"
#include "host/runtime_error.h"

namespace door {

namespace {

int held_fd = -1;

// The width of the holder's line in the lock file, blanks after the text.
constexpr std::size_t kHolderWidth = 62;

// Who holds the node, as the holder wrote it in the file: "pid 1234 on host".
std::string holder_of(int fd) {
  char text[256];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "another process";
  std::string holder(text, static_cast<std::size_t>(n));
  holder = holder.substr(0, holder.find_first_of("\r\n"));
  holder.erase(holder.find_last_not_of(' ') + 1);
  return holder.empty() ? "another process" : holder;
}

std::string this_host() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "this host";
  return name;
}

}  // namespace

std::string node_lock_file_name() {
  return "NodeLock." + std::to_string(visit().NodeNumber);
}

void hold_the_node() {
  if (held_fd >= 0) return;
  const std::string name = node_lock_file_name();
  // Closed on exec, so the maintenance program gets no part of it; the lock belongs to this open
  // file (an open-file lock), so no other open of the file in this process can drop it. The file
  // is there as it is spelled after the node's first visit: opened so, with no look first; only
  // a missing one is looked up without regard to letter case, and made.
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT)
    fd = ::open(host::full_host_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    log_note("node " + std::to_string(visit().NodeNumber) + " is not held: cannot open " +
             host::full_host_path(name) + ": " + std::strerror(error));
    return;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    const std::string path = host::full_host_path(name);
    if (error != EAGAIN && error != EACCES) {
      log_note("node " + std::to_string(visit().NodeNumber) + " is not held: cannot lock " + path +
               ": " + std::strerror(error));
      ::close(fd);
      return;
    }
    const std::string holder = holder_of(fd);
    ::close(fd);
    // The refused door leaves the node's files alone: with no time of its own, its end writes
    // no TimeLeft file over the one of the visit in play.
    time_left() = TimeLeft{};
    const std::string node = std::to_string(visit().NodeNumber);
    host::raise_runtime_error(
        "node " + node + " is in play: " + holder + " holds it", path, 0,
        "give each caller a node of their own (a node per port of the listener, or a starter "
        "that takes the first free node); this door did not start");
  }
  // One line, padded with blanks to a width that covers what an earlier holder wrote (so no
  // truncation is needed first); only the first line is ever read.
  std::string holder = "pid " + std::to_string(getpid()) + " on " + this_host();
  if (holder.size() < kHolderWidth) holder.resize(kHolderWidth, ' ');
  holder += "\r\n";
  if (pwrite(fd, holder.data(), holder.size(), 0) < 0) {
    // The lock holds all the same; only the name of its holder is missing.
  }
  held_fd = fd;
}

void release_the_node() {
  if (held_fd >= 0) ::close(held_fd);
  held_fd = -1;
}

}  // namespace door
