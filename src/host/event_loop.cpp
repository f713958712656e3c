#include "host/event_loop.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/idle_memory.h"
#include "host/runtime_error.h"

namespace host {

int EventLoop::add_input(int fd, Handler handler) {
  int id = next_id_++;
  inputs_.push_back(Input{id, fd, std::move(handler)});
  inputs_changed_ = true;
  return id;
}

void EventLoop::remove_input(int id) {
  if (std::erase_if(inputs_, [id](const Input& input) { return input.id == id; }) > 0)
    inputs_changed_ = true;
}

int EventLoop::add_before_wait(void (*before)()) {
  int id = next_id_++;
  before_wait_.push_back(BeforeWait{id, before});
  return id;
}

void EventLoop::remove_before_wait(int id) {
  std::erase_if(before_wait_, [id](const BeforeWait& before) { return before.id == id; });
}

void EventLoop::set_presenter(void (*present)()) {
  present_ = present;
}

void EventLoop::wait_until(Millis deadline) {
  for (std::size_t i = 0; i < before_wait_.size(); ++i) {
    void (*const call)() = before_wait_[i].call;  // a call may remove itself
    call();
  }
  if (present_ != nullptr) present_();

  // A snapshot: handlers may add or remove inputs while the ready ones are dispatched. The
  // outermost wait keeps its snapshot from one wait to the next while the inputs stay the same,
  // so that an idle node's wake-ups allocate nothing; a wait inside a handler takes its own.
  std::vector<pollfd> own_fds;
  std::vector<int> own_ids;
  const bool outermost = dispatching_ == 0;
  std::vector<pollfd>& fds = outermost ? fds_ : own_fds;
  std::vector<int>& ids = outermost ? ids_ : own_ids;
  if (!outermost || inputs_changed_) {
    fds.clear();
    ids.clear();
    for (const Input& input : inputs_) {
      fds.push_back(pollfd{input.fd, POLLIN, 0});
      ids.push_back(input.id);
    }
    if (outermost) inputs_changed_ = false;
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
    // A node that has slept for a while gives back the memory it has freed (what start-up and
    // the screens read through) and the stack pages their deeper calls touched, once for each
    // stretch of sleep.
    if (!trimmed_ && clock().monotonic() - last_input_ >= kSleepBeforeTrim) {
      give_back_idle_memory();
      trimmed_ = true;
    }
    return;
  }
  last_input_ = clock().monotonic();
  trimmed_ = false;

  struct Dispatching {
    explicit Dispatching(int& depth) : depth(depth) { ++depth; }
    ~Dispatching() { --depth; }
    int& depth;
  } dispatching(dispatching_);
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
