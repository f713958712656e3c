// The one place the door waits: poll() on every attached input (the caller's line, the sysop's
// keyboards, watch sockets, the signal pipe) with a timeout up to the next deadline.
#pragma once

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
  int add_before_wait(std::function<void()> before);
  void remove_before_wait(int id);

  // Runs the before-wait calls, presents the console to its views, then blocks until an input is
  // readable (running the handlers of every ready input) or the monotonic `deadline` has passed.
  // Returns at once when something is ready. Handlers may add and remove inputs; an input added is
  // watched from the next wait. A signal does not end the wait early unless it makes an input
  // ready.
  void wait_until(Millis deadline);

 private:
  struct Input {
    int id;
    int fd;
    Handler handler;
  };
  struct BeforeWait {
    int id;
    std::function<void()> call;
  };
  std::vector<Input> inputs_;
  std::vector<BeforeWait> before_wait_;
  int next_id_ = 1;
};

EventLoop& event_loop();

}  // namespace host
