/* The floor of an idle node: a process that waits in poll() on as many descriptors as a waiting
 * door watches (its caller's socket on descriptor 5 and two pipes of its own, as the door has its
 * signal pipe and its watch socket) with a one-second timeout, as a door wakes once a second for
 * its clock. It ends when the caller sends a byte or hangs up.
 */
#include <poll.h>
#include <unistd.h>

int main(void) {
  int signals[2], watch[2];
  if (pipe(signals) != 0 || pipe(watch) != 0) return 1;
  struct pollfd fds[] = {{signals[0], POLLIN, 0}, {watch[0], POLLIN, 0}, {5, POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, 3, 1000);
    if (ready > 0 && fds[2].revents != 0) return 0;
  }
}
