// A descriptor that closes itself, for a file opened for one operation.
#pragma once

#include <unistd.h>

#include <utility>

namespace host {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The descriptor is the caller's from now on.
  int release() { return std::exchange(fd_, -1); }
  // Takes `fd` in place of one that was released.
  void reset(int fd) { fd_ = fd; }

 private:
  int fd_;
};

}  // namespace host
