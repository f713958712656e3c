// The caller through a TCP connection that the door makes to a port the board offers.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "line/host_line.h"

namespace line {

std::unique_ptr<HostLine> make_tcp_line(const std::string& host, int port, LineOptions options) {
  // errno keeps the reason of a failure (the caller names it to the sysop).
  if (port <= 0 || port > 65535 || host.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return nullptr;
  }
  int fd = -1;
  int reason = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      reason = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      reason = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    errno = reason;
    return nullptr;
  }
  // The door writes a screen in many small pieces; each should go out as soon as it is written.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return make_socket_line(fd, true, options);
}

}  // namespace line
