/* Sends every byte to the caller on descriptor `line`, waiting in poll() while its queue is full;
 * a caller gone ends the floor with `gone_status`. */
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

static void send_all(int line, const char* bytes, size_t size, int gone_status) {
  while (size > 0) {
    ssize_t n = send(line, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {line, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) exit(gone_status);
    bytes += n;
    size -= (size_t)n;
  }
}
