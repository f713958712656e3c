#include "line/fd_line.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "host/signals.h"

namespace line {

FdLine::FdLine(int in_fd, int out_fd, LineOptions options)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      telnet_(options.telnet),
      utf8_(options.utf8),
      erase_(options.erase) {}

void FdLine::start() {
  std::string greeting = telnet_.greeting();
  if (!greeting.empty()) write_all(greeting);
}

ssize_t FdLine::read_some(char* buffer, std::size_t size) {
  pollfd p{in_fd_, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ::read(in_fd_, buffer, size);
}

ssize_t FdLine::write_some(const char* bytes, std::size_t size) {
  // Standard output may be a blocking pipe or terminal shared with the board, so it is not made
  // non-blocking: a write goes out only when the line has room, and no larger than what that room
  // is sure to hold, so it never blocks outside the send's own wait.
  pollfd p{out_fd_, POLLOUT, 0};
  int ready = poll(&p, 1, 0);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ::write(out_fd_, bytes, std::min<std::size_t>(size, PIPE_BUF));
}

void FdLine::pump() {
  if (lost_ || in_fd_ < 0) return;
  char buffer[4096];
  // One pump reads at most kInputLimit bytes, so that a caller who sends without pause cannot
  // hold the door in here: what comes meanwhile waits in the system's buffer for the next pump.
  for (std::size_t taken = 0; taken < kInputLimit;) {
    ssize_t n = read_some(buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) lost_ = true;  // EIO: a hung-up terminal
      return;
    }
    if (n == 0) {
      lost_ = true;  // the far end has closed
      return;
    }
    taken += static_cast<std::size_t>(n);
    std::string replies;
    std::string data =
        telnet_.input(std::string_view(buffer, static_cast<std::size_t>(n)), replies);
    if (!replies.empty()) {
      flush();  // the replies go after everything sent before them
      write_all(replies);
    }
    data = charset_.from_caller(data);
    // On a CP437 line a character begun at the end of what came is no UTF-8 unless more came with
    // it (a full read): a CP437 terminal's lone box character is a key of its own, now.
    if (!utf8_ && static_cast<std::size_t>(n) < sizeof buffer) data += charset_.take_incomplete();
    take_erase_keys(data);
    // The characters already read go, so that the buffer never holds more than the limit.
    if (next_ == input_.size()) {
      input_.clear();
      next_ = 0;
    } else if (next_ >= kInputLimit) {
      input_.erase(0, next_);
      next_ = 0;
    }
    const std::size_t room = kInputLimit - std::min(kInputLimit, input_.size() - next_);
    input_.append(data, 0, std::min(room, data.size()));
    // A short read took all there was; anything that came since wakes the next wait.
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

void FdLine::take_erase_keys(std::string& data) const {
  if (erase_ == EraseKeys::Backspace) return;
  if (erase_ == EraseKeys::Delete) std::erase(data, '\b');
  std::replace(data.begin(), data.end(), '\x7f', '\b');
}

bool FdLine::chars_waiting() {
  // Characters already taken in answer without a read of the descriptor.
  if (next_ < input_.size()) return true;
  pump();
  return next_ < input_.size();
}

int FdLine::read_char() {
  if (next_ >= input_.size()) return 0;
  return static_cast<unsigned char>(input_[next_++]);
}

void FdLine::test_carrier() {
  if (!lost_ && out_fd_ >= 0 && !carrier_present()) lost_ = true;
}

void FdLine::purge_input() {
  pump();
  input_.clear();
  next_ = 0;
}

void FdLine::send(std::string_view bytes) {
  if (lost_ || out_fd_ < 0 || bytes.empty()) return;
  // A screen is many sends; gathered, it goes out in one write when the door next waits.
  // Room for a whole screen at once, so that it does not grow by steps (each step a buffer left
  // behind in the allocator's small caches); given back at the flush.
  if (gathered_.capacity() < kGatherStart) gathered_.reserve(kGatherStart);
  if (utf8_) {
    telnet_.append_output(gathered_, charset_.to_caller(bytes));
  } else {
    telnet_.append_output(gathered_, bytes);
  }
  if (gathered_.size() >= kGatherLimit) flush();
}

void FdLine::flush() {
  if (gathered_.empty()) return;
  std::string bytes;
  bytes.swap(gathered_);
  write_all(bytes);
}

bool FdLine::output_pending() {
  if (lost_ || out_fd_ < 0) return false;
  struct stat st {};
  if (fstat(out_fd_, &st) != 0) return false;
  int queued = 0;
  // A pipe tells the bytes it holds from either end; a socket (SIOCOUTQ, the same request) and a
  // serial device the bytes not yet sent, and a TCP socket those not yet acknowledged.
  if (S_ISFIFO(st.st_mode)) {
    if (ioctl(out_fd_, FIONREAD, &queued) != 0) return false;
  } else if (S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (ioctl(out_fd_, TIOCOUTQ, &queued) != 0) return false;
  }
  return queued > 0;
}

bool FdLine::is_pty() {
  struct stat st {};
  // The pty slaves of Linux: major numbers 136 to 143.
  return out_fd_ >= 0 && fstat(out_fd_, &st) == 0 && S_ISCHR(st.st_mode) &&
         major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

void FdLine::write_all(std::string_view bytes) {
  while (!bytes.empty() && !lost_) {
    ssize_t n = write_some(bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (host::hangup_signalled()) lost_ = true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The caller is slow to take the bytes: wait until the line takes more, or is gone. A line
      // that takes nothing for the whole allowance is a dead line (a client that stopped reading
      // but left the connection open would otherwise hold the door here for good).
      pollfd p{out_fd_, POLLOUT, 0};
      int ready = poll(&p, 1, send_stall_limit_ms);
      if (ready < 0 && errno == EINTR) {
        if (host::hangup_signalled()) lost_ = true;
      } else if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost_ = true;
      }
      continue;
    }
    lost_ = true;  // EPIPE, ECONNRESET, EIO: the caller is gone
  }
  if (!lost_) written();
}

}  // namespace line
