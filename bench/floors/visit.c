/* The floor of a visit's steps outside the bank, on a game folder shared by several nodes: the
 * file work each step needs, done with plain system calls, and what the caller is sent.
 *
 * Start-up (run in the game folder): every FILE opened and read once (one read; a FILE that does
 * not exist is one failed open, as a missing settings file is), the node's lock file opened,
 * locked and written, TheDate.Dat locked and read, the journals' folder listed (the start-up's
 * recovery), PLAYERS.DAT read whole, then the caller's record locked, read again, the journals'
 * folder listed, the record written and made durable (the first save), the inventory file opened
 * (made when missing), and the bytes of WELCOME sent to the caller on descriptor 5 in one send.
 * Then, for each key: "c" reads COURTYARD and sends its bytes; "G" saves the record once more as
 * above and replaces TimeLeft.NODE whole and durably (a new file written and synced, renamed over
 * the old one, the folder synced), and the program ends. Other keys are not answered.
 *
 *   floor_visit NODE RECORD WELCOME COURTYARD [FILE ...]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "send_all.h"

enum { kLine = 5, kRecord = 240 };

static char buffer[1 << 16];
static long record_number;

static void fail(const char* what) {
  perror(what);
  exit(2);
}

static void lock_range(int fd, off_t start, off_t length, int wait) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock) != 0) fail("lock");
}

static void list_folder(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (readdir(dir) != NULL) {
  }
  closedir(dir);
}

/* One read of a file; its bytes stay in `buffer`. -1 when it does not exist. */
static ssize_t read_once(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    fail(path);
  }
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) fail(path);
  close(fd);
  return n;
}

static void send_file(const char* path) {
  ssize_t n = read_once(path);
  if (n < 0) fail(path);
  send_all(kLine, buffer, (size_t)n, 1);
}

/* A save of the caller's record: locked, read again, the journals' folder listed under the lock,
 * written and made durable. */
static void save(void) {
  int fd = open("PLAYERS.DAT", O_RDWR | O_CLOEXEC);
  if (fd < 0) fail("PLAYERS.DAT");
  const off_t at = (off_t)(record_number - 1) * kRecord;
  char record[kRecord];
  lock_range(fd, at, kRecord, 1);
  if (pread(fd, record, sizeof record, at) != kRecord) fail("pread");
  list_folder("vocast-transfers");
  if (pwrite(fd, record, sizeof record, at) != kRecord) fail("pwrite");
  if (fsync(fd) != 0) fail("fsync");
  close(fd);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: floor_visit NODE RECORD WELCOME COURTYARD [FILE ...]\n");
    return 2;
  }
  const char* node = argv[1];
  record_number = atol(argv[2]);
  char name[64];

  /* Start-up. */
  for (int i = 5; i < argc; ++i) read_once(argv[i]);
  snprintf(name, sizeof name, "NodeLock.%s", node);
  int node_lock = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (node_lock < 0) fail(name);
  lock_range(node_lock, 0, 0, 0);
  const char owner[] = "pid 1 on floor\r\n";
  if (pwrite(node_lock, owner, sizeof owner - 1, 0) < 0) fail("pwrite");
  int date = open("TheDate.Dat", O_RDWR | O_CLOEXEC);
  if (date < 0) fail("TheDate.Dat");
  lock_range(date, 0, 0, 1);
  if (read(date, buffer, sizeof buffer) < 0) fail("read");
  close(date);
  list_folder("vocast-transfers");
  int players = open("PLAYERS.DAT", O_RDONLY | O_CLOEXEC);
  if (players < 0) fail("PLAYERS.DAT");
  if (read(players, buffer, sizeof buffer) < 0) fail("read");
  close(players);
  save();
  snprintf(name, sizeof name, "Invent.%s", node);
  int inventory = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (inventory < 0) fail(name);
  close(inventory);
  send_file(argv[3]);

  /* The keys. */
  for (;;) {
    struct pollfd p = {kLine, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    char keys[64];
    ssize_t n = recv(kLine, keys, sizeof keys, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (keys[i] == 'c') send_file(argv[4]);
      if (keys[i] != 'G') continue;
      save();
      char time_left[64], fresh[80];
      snprintf(time_left, sizeof time_left, "TimeLeft.%s", node);
      snprintf(fresh, sizeof fresh, ".%s.floor", time_left);
      int fd = open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) fail(fresh);
      const char minutes[] = " 45 \r\n 3 \r\n";
      if (write(fd, minutes, sizeof minutes - 1) < 0) fail("write");
      if (fsync(fd) != 0) fail("fsync");
      if (rename(fresh, time_left) != 0) fail("rename");
      int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0 || fsync(folder) != 0) fail("fsync of the folder");
      close(folder);
      close(fd);
      return 0;
    }
  }
}
