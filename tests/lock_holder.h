// Another process that holds a lock, as another node or the main game does: a child of the test
// takes the write lock on a range of a file's bytes and, while it holds it, does what the test
// gives it to do (waits to be let go, rewrites a record, removes the file, ...); the lock goes
// with the process. The test goes on once the child holds the lock.
//
// The child runs only system calls and the test's own action: a test process with threads must
// not allocate in it, so what the action needs is made before.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

class LockHolder {
 public:
  // Bytes [start, start + length) of the file; length 0 reaches past the file's end.
  struct Range {
    off_t start = 0;
    off_t length = 0;
  };

  // What the child has while it holds the lock.
  class Held {
   public:
    Held(int fd, int release) : fd_(fd), release_(release) {}
    // The file, open for reading and writing.
    int fd() const { return fd_; }
    // Blocks until the test lets go (let_go(), release()) or the holder object goes; false only
    // when the wait itself failed.
    bool released() const {
      char byte;
      ssize_t got;
      while ((got = read(release_, &byte, 1)) < 0 && errno == EINTR) {
      }
      return got >= 0;
    }

   private:
    int fd_;
    int release_;
  };
  // What the child does while it holds the lock; the child's exit status.
  using WhileHeld = std::function<int(const Held&)>;
  // The default: holds the lock until the test lets go.
  static int until_released(const Held& held) { return held.released() ? 0 : 5; }

  // Starts the child on the file at `path` and waits until it holds the lock on `range` (it
  // gives up when it cannot take it within 10 s: then holding() is false). `first`, when given,
  // runs in the child before anything else (say, to enter another host's namespaces); false
  // ends the child.
  LockHolder(const std::string& path, Range range, WhileHeld while_held = until_released,
             const std::function<bool()>& first = {}) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      if (first && !first()) _exit(2);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = range.start;
      lock.l_len = range.length;
      if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(3);
      if (write(ready[1], "L", 1) != 1) _exit(4);
      _exit(while_held(Held(fd, release[0])));  // the lock goes with the process
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    pollfd locked{ready[0], POLLIN, 0};
    int polled;
    while ((polled = poll(&locked, 1, 10'000)) < 0 && errno == EINTR) {
    }
    char byte = 0;
    const bool holding = polled == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!holding) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  ~LockHolder() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    wait();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the child took the lock and has not been waited for or killed since.
  bool holding() const { return pid_ > 0; }
  // Tells the child to let go (its Held::released() returns); does not wait for it.
  void let_go() {
    if (release_ >= 0) close(release_);
    release_ = -1;
  }
  // Waits for the child's end (let go, or at the end of an action of its own); its wait status
  // (0: it ended with status 0), -1 when there is no child.
  int wait() {
    int status = -1;
    if (pid_ > 0) {
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    if (release_ >= 0) close(release_);
    release_ = -1;
    return status;
  }
  // Lets go and waits for the child's end, so that the lock is gone: its wait status.
  int release() {
    let_go();
    return wait();
  }
  // Kills the child and does not wait for its end: on a host that was lost, its end may hang
  // until that host's file system client goes.
  void abandon() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    pid_ = -1;
    let_go();
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};
