#include "host/event_loop.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/runtime_error.h"

namespace host {

int EventLoop::add_input(int fd, Handler handler) {
  int id = next_id_++;
  inputs_.push_back(Input{id, fd, std::move(handler)});
  return id;
}

void EventLoop::remove_input(int id) {
  std::erase_if(inputs_, [id](const Input& input) { return input.id == id; });
}

int EventLoop::add_before_wait(std::function<void()> before) {
  int id = next_id_++;
  before_wait_.push_back(BeforeWait{id, std::move(before)});
  return id;
}

void EventLoop::remove_before_wait(int id) {
  std::erase_if(before_wait_, [id](const BeforeWait& before) { return before.id == id; });
}

void EventLoop::wait_until(Millis deadline) {
  for (std::size_t i = 0; i < before_wait_.size(); ++i) {
    const std::function<void()> call = before_wait_[i].call;  // a call may remove itself
    call();
  }
  console().present();

  // A snapshot: handlers may add or remove inputs while the ready ones are dispatched.
  std::vector<pollfd> fds;
  std::vector<int> ids;
  fds.reserve(inputs_.size());
  ids.reserve(inputs_.size());
  for (const Input& input : inputs_) {
    fds.push_back(pollfd{input.fd, POLLIN, 0});
    ids.push_back(input.id);
  }

  int ready;
  for (;;) {
    ready = poll(fds.data(), fds.size(), clock().poll_timeout_ms(deadline));
    if (ready >= 0 || errno != EINTR) break;
    // A signal: its handler wrote to the signal pipe, so the next poll returns at once.
  }
  if (ready < 0) raise_runtime_error(std::string("poll: ") + std::strerror(errno));
  if (ready == 0) {
    // Nothing arrived before the deadline.
    clock().passed(deadline);
    return;
  }

  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    auto it = std::find_if(inputs_.begin(), inputs_.end(),
                           [&](const Input& input) { return input.id == ids[i]; });
    if (it == inputs_.end()) continue;  // removed by an earlier handler
    Handler handler = it->handler;      // the handler may remove itself
    if (handler) handler(fds[i].revents);
  }
}

EventLoop& event_loop() {
  static EventLoop loop;
  return loop;
}

}  // namespace host
