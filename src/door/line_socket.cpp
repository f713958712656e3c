#include <unistd.h>

#include "door/line.h"

namespace door {

namespace {
class SocketLine : public HostLine {
 public:
  SocketLine(int fd, bool owns) : fd_(fd), owns_(owns) {}
  ~SocketLine() override { close(); }
  int fd() const override { return fd_; }
  void send(std::string_view) override {}
  bool chars_waiting() override { return false; }
  int read_char() override { return 0; }
  bool carrier_lost() override { return false; }
  void purge_input() override {}
  void close() override {
    if (owns_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool owns_;
};
}  // namespace

std::unique_ptr<HostLine> make_socket_line(int fd, bool owns) {
  return std::make_unique<SocketLine>(fd, owns);
}

}  // namespace door
