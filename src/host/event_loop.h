// The one place the door waits: poll() on every attached input (the caller's line, the sysop's
// keyboards, watch sockets, the signal pipe) with a timeout up to the next deadline.
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

#include "host/clock.h"

namespace host {

class EventLoop {
 public:
  // Called when the descriptor is readable (or has an error or hang-up), with poll's revents.
  // An empty handler only wakes the loop.
  using Handler = std::function<void(short revents)>;

  // Watches `fd` until remove_input; returns an id for remove_input.
  int add_input(int fd, Handler handler);
  void remove_input(int id);

  // Runs `before` at the start of every wait until remove_before_wait (the caller's line writes
  // what it gathered there); returns an id for remove_before_wait.
  int add_before_wait(void (*before)());
  void remove_before_wait(int id);

  // Runs `present` at every wait, after the before-wait calls: the sysop's console shows what the
  // door has drawn since the last wait to its views. One at a time; nullptr for none.
  void set_presenter(void (*present)());

  // Runs the before-wait calls and the presenter, then blocks until an input is
  // readable (running the handlers of every ready input) or the monotonic `deadline` has passed.
  // Returns at once when something is ready. Handlers may add and remove inputs; an input added is
  // watched from the next wait. A signal does not end the wait early unless it makes an input
  // ready. A wait that ends a second or more without input gives the memory freed meanwhile back
  // to the system (once until the next input).
  void wait_until(Millis deadline);

 private:
  struct Input {
    int id;
    int fd;
    Handler handler;
  };
  struct BeforeWait {
    int id;
    void (*call)();
  };
  std::vector<Input> inputs_;
  std::vector<BeforeWait> before_wait_;
  void (*present_)() = nullptr;
  int next_id_ = 1;
  // What the outermost wait polls, kept while the inputs stay the same.
  std::vector<pollfd> fds_;
  std::vector<int> ids_;
  bool inputs_changed_ = true;
  // The last wait that an input ended, and whether freed memory went back since.
  static constexpr Millis kSleepBeforeTrim{1000};
  Millis last_input_{0};
  bool trimmed_ = false;
  int dispatching_ = 0;  // handlers of a wait are running (a wait inside one polls on its own)
};

EventLoop& event_loop();

}  // namespace host
