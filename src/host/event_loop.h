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

  // Presents the console to its views, then blocks until an input is readable (running the
  // handlers of every ready input) or the monotonic `deadline` has passed. Returns at once when
  // something is ready. Handlers may add and remove inputs; an input added is watched from the
  // next wait. A signal does not end the wait early unless it makes an input ready.
  void wait_until(Millis deadline);

 private:
  struct Input {
    int id;
    int fd;
    Handler handler;
  };
  std::vector<Input> inputs_;
  int next_id_ = 1;
};

EventLoop& event_loop();

}  // namespace host
