// The caller on a connected socket: the descriptor a board hands over, or a TCP connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "line/fd_line.h"

namespace line {

namespace {

class SocketLine : public FdLine {
 public:
  SocketLine(int fd, bool owns, LineOptions options)
      : FdLine(fd, fd, options), owns_(owns), nagle_(holds_small_writes(fd)) {
    start();
  }
  ~SocketLine() override { close(); }

  void close() override {
    if (owns_ && in_fd_ >= 0) ::close(in_fd_);
    detach();
  }

 protected:
  // The descriptor is shared with the board: its flags stay as they are, each call says how to
  // behave instead.
  ssize_t read_some(char* buffer, std::size_t size) override {
    return recv(in_fd_, buffer, size, MSG_DONTWAIT);
  }
  ssize_t write_some(const char* bytes, std::size_t size) override {
    return ::send(out_fd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // A board's TCP socket may keep Nagle's rule on. Under it a screen written while the echo of the
  // key before it is not yet acknowledged waits for that acknowledgement, which a caller's client
  // delays by 40 to 200 ms. TCP_NODELAY sends what is held as it goes on, and goes off again at
  // once: the socket stays as the board set it.
  void written() override {
    if (!nagle_) return;
    const int on = 1, off = 0;
    setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  }

 private:
  // Whether `fd` is a TCP socket with Nagle's rule on.
  static bool holds_small_writes(int fd) {
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0 && nodelay == 0;
  }

  bool owns_;
  bool nagle_;
};

}  // namespace

std::unique_ptr<HostLine> make_socket_line(int fd, bool owns) {
  return make_socket_line(fd, owns, LineOptions{});
}

std::unique_ptr<HostLine> make_socket_line(int fd, bool owns, LineOptions options) {
  return std::make_unique<SocketLine>(fd, owns, options);
}

bool is_caller_socket(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) return false;
  return true;
}

}  // namespace line
