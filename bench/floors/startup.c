/* The floor of a start-up: /bin/true plus the file work a door's start-up cannot do without.
 * It opens and reads every FILE given (64 KiB reads to the end), then sends the bytes of SCREEN
 * to the caller on descriptor 5 in one send, and ends.
 *
 *   floor_startup SCREEN [FILE ...]
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static char buffer[65536];

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor_startup SCREEN [FILE ...]\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(argv[i]);
      return 2;
    }
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  ssize_t size = read(fd, buffer, sizeof buffer);
  close(fd);
  const char* bytes = buffer;
  while (size > 0) {
    ssize_t n = send(5, bytes, (size_t)size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {5, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return 1;
    bytes += n;
    size -= n;
  }
  return 0;
}
