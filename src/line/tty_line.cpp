// The caller on a serial device through termios. DCD is the carrier where the device reports it;
// a pty has no DCD, and there a hang-up of the far side is the lost carrier.
#include "line/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "host/terminal_modes.h"
#include "line/fd_line.h"

namespace line {

namespace {

// The termios speed for a line speed, or B0 when the system has none for it.
speed_t speed_for(long baud) {
  struct Speed {
    long baud;
    speed_t code;
  };
  static constexpr Speed kSpeeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.code;
  return B0;
}

class TtyLine : public FdLine {
 public:
  TtyLine(int fd, LineOptions options) : FdLine(fd, fd, options) { start(); }
  ~TtyLine() override { close(); }

  void close() override {
    if (in_fd_ < 0) return;
    host::restore_terminal(in_fd_);
    ::close(in_fd_);
    detach();
  }

 protected:
  bool carrier_present() override {
    int bits = 0;
    if (ioctl(in_fd_, TIOCMGET, &bits) != 0) return true;  // no modem lines (a pty)
    return (bits & TIOCM_CAR) != 0;
  }
};

}  // namespace

void set_line_format(termios& mode, const TtyFormat& format) {
  // Raw: every byte as it comes, nothing added on the way out.
  mode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  mode.c_oflag &= ~OPOST;
  mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag |= CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (format.baud != 0) {
    // Speed 0 keeps the speed and the format the board set; a speed this system cannot set
    // keeps the board's speed but takes the format.
    if (speed_t speed = speed_for(format.baud); speed != B0) {
      cfsetispeed(&mode, speed);
      cfsetospeed(&mode, speed);
    }
    mode.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    mode.c_cflag |= format.data_bits == 8 ? CS8 : CS7;
    if (format.parity == 1) mode.c_cflag |= PARENB | PARODD;
    if (format.parity == 2) mode.c_cflag |= PARENB;
    if (format.stop_bits == 2) mode.c_cflag |= CSTOPB;
  }
  mode.c_cflag &= ~CRTSCTS;
  if (format.flow_control == 1 || format.flow_control == 3) mode.c_iflag |= IXON | IXOFF;
  if (format.flow_control == 2 || format.flow_control == 3) mode.c_cflag |= CRTSCTS;
}

std::unique_ptr<HostLine> make_tty_line(const std::string& device, const TtyFormat& format,
                                        LineOptions options) {
  // Non-blocking: the open does not wait for a carrier, and reads and sends never hang.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios mode{};
  // errno keeps the reason of the step that failed (the caller names it to the sysop).
  if (tcgetattr(fd, &mode) != 0 || !host::keep_terminal_modes(fd)) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return nullptr;
  }
  set_line_format(mode, format);
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    const int reason = errno;
    host::restore_terminal(fd);
    ::close(fd);
    errno = reason;
    return nullptr;
  }
  return std::make_unique<TtyLine>(fd, options);
}

}  // namespace line
