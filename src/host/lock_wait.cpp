#include "host/lock_wait.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/runtime_error.h"

namespace host {

namespace {

// The bounded wait for a lock: F_SETLKW, ended by a timer signal aimed at this thread. The
// handler only notes that the time is up; installed without SA_RESTART, its signal makes the wait
// return EINTR. After its first expiry the timer fires again every 100 ms, so an expiry that falls
// just before the wait begins is followed by one that ends it.
volatile sig_atomic_t lock_wait_over = 0;

void note_lock_wait_over(int) {
  lock_wait_over = 1;
}

class LockWaitTimer {
 public:
  explicit LockWaitTimer(Millis wait, std::string_view file) {
    signal_ = SIGRTMIN;
    struct sigaction action {};
    action.sa_handler = note_lock_wait_over;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal_, &action, &old_action_);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal_);
    pthread_sigmask(SIG_UNBLOCK, &mask, &old_mask_);
    lock_wait_over = 0;

    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal_;
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id, which this glibc does not name
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
      const int error = errno;
      restore();
      raise_file_error("cannot time the wait for a lock in", file, error);
    }
    const long long ms = std::max<long long>(wait.count(), 1);
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
    when.it_interval.tv_nsec = 100'000'000;
    timer_settime(timer_, 0, &when, nullptr);
  }
  ~LockWaitTimer() {
    timer_delete(timer_);
    restore();
  }
  LockWaitTimer(const LockWaitTimer&) = delete;
  LockWaitTimer& operator=(const LockWaitTimer&) = delete;

  bool over() const { return lock_wait_over != 0; }

 private:
  void restore() {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(signal_, &old_action_, nullptr);
  }

  int signal_;
  struct sigaction old_action_ {};
  sigset_t old_mask_;
  timer_t timer_{};
};

}  // namespace

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // l_start and l_len 0: from byte 0 to the end
  return lock;
}

bool take_lock(int fd, struct flock lock, Millis wait, std::string_view name) {
  // Free at once, as nearly always: no timer.
  if (fcntl(fd, F_SETLK, &lock) == 0) return true;
  if (errno != EAGAIN && errno != EACCES && errno != EINTR)
    raise_file_error("cannot lock", name, errno);
  if (wait <= Millis(0)) return false;
  LockWaitTimer timer(wait, name);
  while (fcntl(fd, F_SETLKW, &lock) != 0) {
    if (errno != EINTR) raise_file_error("cannot lock", name, errno);
    if (timer.over()) return false;
  }
  return true;
}

}  // namespace host
