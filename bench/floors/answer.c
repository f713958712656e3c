/* The floor of a key's answer: the least a process can do to answer a caller on an inherited
 * socket (descriptor 5, as the door has it). It waits in poll(), reads what came, and answers each
 * byte: a key given on the command line as K=FILE gets the whole of FILE in one send, any other
 * byte is sent back alone (the floor of a key's echo). It ends when the caller hangs up.
 *
 *   floor_answer [K=FILE ...]
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "send_all.h"

enum { kLine = 5 };

static char* replies[256];
static size_t reply_sizes[256];

static void load(const char* arg) {
  if (strlen(arg) < 3 || arg[1] != '=') {
    fprintf(stderr, "floor_answer: expected K=FILE, got %s\n", arg);
    exit(2);
  }
  int fd = open(arg + 2, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(arg + 2);
    exit(2);
  }
  size_t size = 0, room = 65536;
  char* bytes = malloc(room);
  for (;;) {
    if (size == room) bytes = realloc(bytes, room *= 2);
    ssize_t n = read(fd, bytes + size, room - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += (size_t)n;
  }
  close(fd);
  unsigned char key = (unsigned char)arg[0];
  replies[key] = bytes;
  reply_sizes[key] = size;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) load(argv[i]);
  char buffer[4096];
  for (;;) {
    struct pollfd p = {kLine, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    ssize_t n = recv(kLine, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char key = (unsigned char)buffer[i];
      if (replies[key])
        send_all(kLine, replies[key], reply_sizes[key], 0);
      else
        send_all(kLine, &buffer[i], 1, 0);
    }
  }
}
