// The eight serial operations on every kind of line, on real descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../emulator.h"
#include "door_test.h"
#include "host/event_loop.h"
#include "line/fd_line.h"
#include "line/host_line.h"
#include "line/line_choice.h"
#include "line/serial.h"
#include "term/text_output.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The caller's side of a line: where the door's bytes arrive and where the caller types.
struct FarEnd {
  int read_fd = -1;
  int write_fd = -1;
  int listen_fd = -1;
  std::function<void()> stop_sending;  // the caller goes away (the door reads the end)

  void close_all() {
    if (write_fd >= 0 && write_fd != read_fd) ::close(write_fd);
    for (int fd : {read_fd, listen_fd})
      if (fd >= 0) ::close(fd);
    read_fd = write_fd = listen_fd = -1;
  }
};

int open_pty(std::string& slave_name) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  slave_name = ptsname(master);
  return master;
}

int tcp_listener(int& port, int flags = SOCK_CLOEXEC) {
  int fd = socket(AF_INET, SOCK_STREAM | flags, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
    return -1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

enum class Kind { InheritedSocket, Stdio, Tty, Tcp };

class SerialLine : public DoorTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    signal(SIGPIPE, SIG_IGN);  // as the door runs
    line::line_choice() = line::LineChoice{};
    open_line();
  }
  void TearDown() override {
    line::serial_reset();
    far_.close_all();
    for (int fd : {door_fds_.first, door_fds_.second})
      if (fd >= 0) ::close(fd);
    line::line_choice() = line::LineChoice{};
    DoorTest::TearDown();
  }

  // Opens the kind of line under test the way a board would have it chosen; the door's side of
  // it answers through the serial operations.
  void open_line() {
    line::LineChoice& settings = line::line_choice();
    int irq = 0;
    int port = 0;
    switch (GetParam()) {
      case Kind::InheritedSocket: {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        port = fds[0];  // as DOOR32.SYS gives the handle, with no setting at all
        far_.read_fd = far_.write_fd = fds[1];
        far_.stop_sending = [this] { shutdown(far_.write_fd, SHUT_WR); };
        break;
      }
      case Kind::Stdio: {
        // The door's line on two pipes in place of standard input and output.
        int to_door[2], to_caller[2];
        ASSERT_EQ(pipe(to_door), 0);
        ASSERT_EQ(pipe(to_caller), 0);
        line::serial_attach(line::make_stdio_line(to_door[0], to_caller[1], {}));
        door_fds_ = {to_door[0], to_caller[1]};
        far_.write_fd = to_door[1];
        far_.read_fd = to_caller[0];
        far_.stop_sending = [this] {
          ::close(far_.write_fd);
          far_.write_fd = -1;
        };
        line::line_settings().com_port = 1;
        return;
      }
      case Kind::Tty: {
        std::string slave;
        far_.read_fd = far_.write_fd = open_pty(slave);
        ASSERT_GE(far_.read_fd, 0);
        // A port number that names no descriptor: the serial device set for it is the line.
        port = 900;
        ASSERT_LT(fcntl(port, F_GETFD), 0);
        settings.tty_devices[port] = slave;
        far_.stop_sending = [this] {
          ::close(far_.read_fd);
          far_.read_fd = far_.write_fd = -1;
        };
        break;
      }
      case Kind::Tcp: {
        far_.listen_fd = tcp_listener(settings.tcp_port);
        ASSERT_GE(far_.listen_fd, 0);
        settings.kind = line::LineKind::Tcp;
        port = 0;  // such a board may write no port at all
        break;
      }
    }
    line::line_settings().com_port = port;
    line::serial_open(port, irq, 8, 0, 1, 0, 0, 1);
    EXPECT_EQ(irq, line::kLineOpened);
    EXPECT_TRUE(line::remote());
    if (GetParam() == Kind::Tcp) {
      far_.read_fd = far_.write_fd = accept(far_.listen_fd, nullptr, nullptr);
      ASSERT_GE(far_.read_fd, 0);
      far_.stop_sending = [this] { shutdown(far_.write_fd, SHUT_WR); };
    }
  }

  void types(const std::string& bytes) {
    ASSERT_EQ(write(far_.write_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // What the door reads through the serial operations, until `count` characters came or a
  // second passed without any.
  std::string door_reads(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      if (line::serial_chars_waiting()) {
        got += static_cast<char>(line::serial_read_char());
        continue;
      }
      pollfd p{line::serial_line()->fd(), POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
    }
    return got;
  }

  // What reaches the caller, until `count` bytes came or a second passed without any.
  std::string caller_reads(std::size_t count) {
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
      pollfd p{far_.read_fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      ssize_t n = read(far_.read_fd, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, std::size_t(n));
    }
    return got;
  }

  // Waits until the door's side finds the carrier gone (the end of the stream may take a moment
  // to arrive), as the door does: in the waits of the event loop.
  bool carrier_lost_within_a_second() {
    for (int i = 0; i < 100; ++i) {
      if (line::serial_carrier_lost()) return true;
      pollfd p{line::serial_line()->fd(), POLLIN, 0};
      poll(&p, 1, 10);
      host::event_loop().wait_until(host::clock().monotonic());
    }
    return false;
  }

  FarEnd far_;
  std::pair<int, int> door_fds_{-1, -1};
};

std::string every_byte() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

TEST_P(SerialLine, BytesArriveUnchangedAndInOrder) {
  const std::string bytes = every_byte() + "\r\n\x1b[1;33mHello\xff";
  line::serial_send(bytes);
  host::event_loop().wait_until(host::clock().monotonic());  // the door waits for the caller
  EXPECT_EQ(caller_reads(bytes.size()), bytes);
  EXPECT_FALSE(line::serial_carrier_lost());
}

TEST_P(SerialLine, ASendLargerThanTheLineHoldsArrivesWhole) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  std::string got;
  std::thread caller([&] { got = caller_reads(bytes.size()); });
  line::serial_send(bytes);
  caller.join();
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
}

// A board's relay that stops when the door ends drops what it has not read: the drain returns
// only once the caller has taken the last bytes (a socket's queue, a pipe's content), and a caller
// who takes nothing holds it no longer than its limit. The far end of a pty cannot be asked, nor
// can a TCP peer's reading (its system acknowledges before the program reads).
TEST_P(SerialLine, DrainReturnsOnceTheCallerHasTakenTheLastBytes) {
  if (GetParam() == Kind::Tty || GetParam() == Kind::Tcp) GTEST_SKIP();
  VOCAST_SKIP_UNDER_EMULATOR(
      "it passes no SIOCOUTQ or FIONREAD (the bytes a socket or a pipe "
      "still holds)");
  host::set_clock(nullptr);  // the drain's wait is in real time
  const auto saved = line::drain_limit;
  line::drain_limit = 10s;
  const std::string last = "Your time is up, man!\r\n";
  line::serial_send(last);
  // Set as the caller starts to read: the drain, which returns once the line holds nothing more,
  // can see the bytes taken before the reading thread gets to say it has them.
  std::atomic<bool> reading{false};
  std::string got;
  std::thread caller([&] {
    std::this_thread::sleep_for(100ms);  // a relay busy elsewhere for a moment
    reading = true;
    got = caller_reads(last.size());
  });
  line::serial_drain();
  const bool read_before_the_end = reading;
  caller.join();
  EXPECT_TRUE(read_before_the_end);
  EXPECT_EQ(got, last);

  line::drain_limit = 100ms;
  line::serial_send(last);
  line::serial_drain();  // nobody reads: it returns all the same
  EXPECT_EQ(caller_reads(last.size()), last);
  line::drain_limit = saved;
  host::set_clock(&clock_);
}

TEST_P(SerialLine, TypedKeysComeBackThroughCharsWaiting) {
  EXPECT_FALSE(line::serial_chars_waiting());
  types("ab\r\ncd\r");
  types("\nx\xe9");
  EXPECT_EQ(door_reads(8), "ab\rcd\rx\xe9");
  EXPECT_FALSE(line::serial_chars_waiting());
}

TEST_P(SerialLine, PurgeDiscardsWhatWasTypedAhead) {
  types("typed ahead");
  line::serial_line()->receive();
  for (int i = 0; i < 100 && !line::serial_chars_waiting(); ++i) {
    pollfd p{line::serial_line()->fd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
  line::serial_purge_input();
  EXPECT_FALSE(line::serial_chars_waiting());
  types("y");
  EXPECT_EQ(door_reads(1), "y");
}

TEST_P(SerialLine, ACallerWhoGoesIsALostCarrierAndLaterSendsReturnAtOnce) {
  line::serial_set_carrier_watch(1);
  far_.stop_sending();
  EXPECT_TRUE(carrier_lost_within_a_second());
  // Far more than any line holds: a send that waited for the caller would never return.
  const auto start = std::chrono::steady_clock::now();
  line::serial_send(std::string(4 << 20, 'x'));
  line::serial_send("more");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(line::serial_carrier_lost());
  if (far_.read_fd >= 0) {
    pollfd p{far_.read_fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0) << "a send after the loss arrived";
  }
}

// A caller who keeps the line open but takes nothing is a dead line once the allowance is over:
// the send gives up, the carrier is lost, and later sends return at once.
TEST_P(SerialLine, ACallerWhoStopsReadingIsGoneAfterTheAllowance) {
  const int saved = line::FdLine::send_stall_limit_ms;
  line::FdLine::send_stall_limit_ms = 200;
  const auto start = std::chrono::steady_clock::now();
  line::serial_send(std::string(8 << 20, 'x'));
  line::serial_send("more");
  line::FdLine::send_stall_limit_ms = saved;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(line::serial_carrier_lost());
}

TEST_P(SerialLine, SendsToACallerWhoClosedEverythingFindTheLossAndReturn) {
  far_.close_all();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) line::serial_send(std::string(100000, 'z'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(carrier_lost_within_a_second());
}

TEST_P(SerialLine, WaitsWakeOnInputAndStopWakingOnceTheLineIsGone) {
  host::set_clock(nullptr);  // real time: the waits below must really sleep
  const auto now = [] { return host::clock().monotonic(); };
  types("k");
  host::Millis start = now();
  host::event_loop().wait_until(start + 5000ms);
  EXPECT_LT(now() - start, 2500ms);
  EXPECT_TRUE(line::serial_chars_waiting());

  far_.stop_sending();
  for (int i = 0; i < 5; ++i) host::event_loop().wait_until(now() + 100ms);
  start = now();
  host::event_loop().wait_until(start + 200ms);
  EXPECT_GE(now() - start, 150ms) << "a closed line keeps the waits awake";
  EXPECT_TRUE(line::serial_carrier_lost());
}

TEST_P(SerialLine, CloseReleasesTheLine) {
  line::serial_close();
  EXPECT_EQ(line::serial_line(), nullptr);
  EXPECT_FALSE(line::serial_chars_waiting());
  line::serial_send("after close");
  if (GetParam() == Kind::Stdio) {
    // Standard input and output stay the process's own.
    EXPECT_NE(fcntl(door_fds_.first, F_GETFD), -1);
    EXPECT_NE(fcntl(door_fds_.second, F_GETFD), -1);
  } else {
    // The caller's side sees the end of the line.
    char byte;
    pollfd p{far_.read_fd, POLLIN, 0};
    poll(&p, 1, 1000);
    ssize_t n = read(far_.read_fd, &byte, 1);
    EXPECT_LE(n, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SerialLine,
                         ::testing::Values(Kind::InheritedSocket, Kind::Stdio, Kind::Tty,
                                           Kind::Tcp),
                         [](const auto& info) {
                           switch (info.param) {
                             case Kind::InheritedSocket:
                               return "InheritedSocket";
                             case Kind::Stdio:
                               return "Stdio";
                             case Kind::Tty:
                               return "Tty";
                             case Kind::Tcp:
                               return "Tcp";
                           }
                           return "";
                         });

class Serial : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
    line::line_choice() = line::LineChoice{};
  }
  void TearDown() override {
    line::line_choice() = line::LineChoice{};
    DoorTest::TearDown();
  }
};

TEST_F(Serial, PortZeroIsLocal) {
  int irq = 77;
  line::serial_open(0, irq, 8, 0, 1, 38400, 0, 1);
  EXPECT_EQ(irq, 77);
  EXPECT_EQ(line::serial_line(), nullptr);
  EXPECT_FALSE(line::remote());
  EXPECT_FALSE(line::serial_carrier_lost());
  EXPECT_FALSE(line::serial_chars_waiting());
  line::serial_send("nothing");
  line::serial_purge_input();
  line::serial_close();
}

struct Unopenable {
  const char* name;
  line::LineKind kind;
  int port;  // -2: a pipe's descriptor
  const char* device;
};

class SerialCannotOpen : public Serial, public ::testing::WithParamInterface<Unopenable> {};

TEST_P(SerialCannotOpen, AnswersZeroAndIsNoCaller) {
  line::line_choice().kind = GetParam().kind;
  // A port nobody listens on: held by a socket that is bound and never listens, so that it
  // refuses every connection and no other program can take it while the test runs (a port closed
  // again at once could be taken by a listener of another test meanwhile).
  const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
  line::line_choice().tcp_port = ntohs(address.sin_port);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int port = GetParam().port == -2 ? pipe_fds[0] : GetParam().port;
  line::line_choice().tty_devices[port] = GetParam().device;

  int irq = 123;
  line::serial_open(port, irq, 8, 0, 1, 0, 0, 1);
  EXPECT_EQ(irq, 0);
  EXPECT_TRUE(line::serial_carrier_lost());
  line::serial_send("to nobody");

  // Without the FOSSIL check the answer is not written, and the dead line still ends the visit.
  irq = 123;
  line::serial_open(port, irq, 8, 0, 1, 0, 0, 0);
  EXPECT_EQ(irq, 123);
  EXPECT_TRUE(line::serial_carrier_lost());
  line::serial_reset();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(refusing);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialCannotOpen,
    ::testing::Values(Unopenable{"NoSuchDevice", line::LineKind::Auto, 900, "/nonexistent/ttyS9"},
                      Unopenable{"NotATerminal", line::LineKind::Tty, 5, "/dev/null"},
                      Unopenable{"PipeIsNoSocket", line::LineKind::Socket, -2, ""},
                      Unopenable{"ClosedDescriptor", line::LineKind::Socket, 901, ""},
                      Unopenable{"NobodyListens", line::LineKind::Tcp, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Serial, FossilOpensNothingAtASpeedOutsideItsList) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int irq = 5;
  line::serial_open(fds[0], irq, 8, 0, 1, 57600, 0, 1);
  EXPECT_EQ(irq, 0);
  EXPECT_EQ(line::serial_line(), nullptr);
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1) << "the board's socket was closed";
  // Driven directly, any speed opens the line.
  line::serial_open(fds[0], irq, 8, 0, 1, 57600, 0, 0);
  EXPECT_EQ(irq, 0);
  EXPECT_NE(line::serial_line(), nullptr);
  line::serial_reset();
  ::close(fds[1]);
}

TEST_F(Serial, AutoTakesNoListeningOrCloseOnExecSocket) {
  int port = 0;
  int listener = tcp_listener(port, 0);  // a listening socket that the door could inherit
  line::line_choice().tty_devices[listener] = "/nonexistent/tty";
  int irq = 0;
  line::serial_open(listener, irq, 8, 0, 1, 0, 0, 1);
  EXPECT_EQ(irq, 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  line::line_choice().tty_devices[fds[0]] = "/nonexistent/tty";
  line::serial_open(fds[0], irq, 8, 0, 1, 0, 0, 1);
  EXPECT_EQ(irq, 0) << "a socket the door opened itself is not the caller";

  // Chosen explicitly, the same socket is the line.
  line::line_choice().kind = line::LineKind::Socket;
  line::serial_open(fds[0], irq, 8, 0, 1, 0, 0, 1);
  EXPECT_EQ(irq, line::kLineOpened);
  line::serial_reset();
  ::close(fds[1]);
  ::close(listener);
}

TEST_F(Serial, StdioLineIsStandardInputAndOutputWhateverThePort) {
  line::line_choice().kind = line::LineKind::Stdio;
  int to_door[2], to_caller[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(to_caller), 0);
  const int saved_in = dup(0), saved_out = dup(1);
  fflush(stdout);
  dup2(to_door[0], 0);
  dup2(to_caller[1], 1);
  int irq = 0;
  line::serial_open(-1, irq, 8, 0, 1, 0, 0, 1);  // a board that writes handle -1
  const int line_fd = line::serial_line() ? line::serial_line()->fd() : -1;
  line::serial_send("on stdout");
  line::serial_flush();
  const ssize_t typed = write(to_door[1], "k", 1);
  const bool waiting = line::serial_chars_waiting();
  const int key = waiting ? line::serial_read_char() : -1;
  line::serial_reset();
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);

  ASSERT_EQ(typed, 1);
  EXPECT_EQ(irq, line::kLineOpened);
  EXPECT_TRUE(line::remote()) << "a remote caller must not get the sysop's view";
  EXPECT_EQ(line_fd, 0);
  EXPECT_EQ(key, 'k');
  char buffer[16] = {};
  EXPECT_EQ(read(to_caller[0], buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "on stdout");
  for (int fd : {to_door[0], to_door[1], to_caller[0], to_caller[1]}) ::close(fd);
}

TEST_F(Serial, StdioTerminalIsRawWhileOpenAndPutBackAfter) {
  std::string slave_name;
  const int master = open_pty(slave_name);
  ASSERT_GE(master, 0);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ICANON);

  line::serial_attach(line::make_stdio_line(slave, slave, {}));
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_iflag & ICRNL);
  // A key without Enter reaches the door, and Enter comes as CR.
  ASSERT_EQ(write(master, "q\r", 2), 2);
  pollfd p{slave, POLLIN, 0};
  poll(&p, 1, 1000);
  std::string got;
  for (int i = 0; i < 100 && got.size() < 2; ++i) {
    if (line::serial_chars_waiting()) {
      got += static_cast<char>(line::serial_read_char());
    } else {
      poll(&p, 1, 10);
    }
  }
  EXPECT_EQ(got, "q\r");

  line::serial_close();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(slave);
  ::close(master);
}

TEST_F(Serial, SerialDeviceTakesTheLineSettings) {
  std::string slave_name;
  const int master = open_pty(slave_name);
  ASSERT_GE(master, 0);
  line::line_choice().kind = line::LineKind::Tty;
  line::line_choice().tty_devices[2] = slave_name;
  int irq = 0;
  line::serial_open(2, irq, 7, 2, 2, 19200, 3, 1);
  ASSERT_EQ(irq, line::kLineOpened);
  termios mode{};
  ASSERT_EQ(tcgetattr(line::serial_line()->fd(), &mode), 0);
  // A pty holds its data bits and parity fixed; the rest of the format shows.
  EXPECT_EQ(cfgetospeed(&mode), speed_t(B19200));
  EXPECT_TRUE(mode.c_cflag & CSTOPB);
  EXPECT_TRUE(mode.c_cflag & CRTSCTS);
  EXPECT_TRUE(mode.c_iflag & IXON);
  EXPECT_FALSE(mode.c_lflag & ICANON);

  // Speed 0 leaves the speed and the format as they were.
  line::serial_close();
  termios before{};
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  tcgetattr(slave, &before);
  line::serial_open(2, irq, 7, 1, 2, 0, 0, 1);
  ASSERT_EQ(irq, line::kLineOpened);
  tcgetattr(line::serial_line()->fd(), &mode);
  EXPECT_EQ(cfgetospeed(&mode), cfgetospeed(&before));
  EXPECT_EQ(mode.c_cflag & CSTOPB, before.c_cflag & CSTOPB);
  EXPECT_FALSE(mode.c_cflag & CRTSCTS);
  line::serial_reset();
  ::close(slave);
  ::close(master);
}

class SerialFilters : public Serial {
 protected:
  // A socket line as serial_open makes it with the settings given.
  void open(bool telnet, line::Charset charset) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    caller_fd_ = fds[1];
    line::line_choice().telnet = telnet;
    line::line_choice().charset = charset;
    int irq = 0;
    line::serial_open(fds[0], irq, 8, 0, 1, 0, 0, 1);
    ASSERT_EQ(irq, line::kLineOpened);
  }
  std::string door_reads() {
    std::string got;
    pollfd p{line::serial_line()->fd(), POLLIN, 0};
    poll(&p, 1, 1000);
    while (line::serial_chars_waiting()) got += static_cast<char>(line::serial_read_char());
    return got;
  }
};

TEST_F(SerialFilters, TelnetLineTalksTelnet) {
  open(true, line::Charset::Cp437);
  // The door echoes, wants no go-aheads and sends 8-bit bytes.
  EXPECT_EQ(caller_received(), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00"s);
  line::serial_send(
      "a\xff"
      "b");
  EXPECT_EQ(caller_received(),
            "a\xff\xff"
            "b");
  caller_types("\xff\xfb\x1fx\xff\xff\r\n");
  EXPECT_EQ(door_reads(), "x\xff\r");
  EXPECT_EQ(caller_received(), "\xff\xfe\x1f");  // the caller's window size is declined
}

TEST_F(SerialFilters, Utf8LineConvertsBothWays) {
  open(false, line::Charset::Utf8);
  line::serial_send("\x1b[1;31m\xdb\xb0 ok\xff");
  EXPECT_EQ(caller_received(), "\x1b[1;31m\u2588\u2591 ok\u00a0");
  caller_types("\u00e9\xe2\x96");
  caller_types("\x91\u20ac!");
  EXPECT_EQ(door_reads(), "\x82\xb0!");
}

TEST_F(SerialFilters, ATelnetReplyFollowsWhatWasSentBeforeIt) {
  open(true, line::Charset::Cp437);
  caller_received();  // the door's first words
  line::serial_send("before");
  caller_types("\xff\xfb\x1f");
  EXPECT_EQ(door_reads(), "");
  EXPECT_EQ(caller_received(), "before\xff\xfe\x1f");
}

// A screen is many sends; the caller gets it in one write when the door waits, or sooner once the
// line has gathered kGatherLimit bytes. Each write of the door is one packet on this socket.
TEST_F(Serial, WhatIsSentGoesOutInOneWriteWhenTheDoorWaits) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  line::serial_attach(line::make_socket_line(fds[0], true));
  line::line_settings().com_port = 3;
  const auto packet = [&] {
    std::string got(2 * line::FdLine::kGatherLimit, '\0');
    const ssize_t n = recv(fds[1], got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? std::size_t(n) : 0);
    return got;
  };

  std::string screen;
  for (int row = 1; row <= 20; ++row) {
    const std::string line =
        "\x1b[0;3" + std::to_string(row % 8) + ";40mrow " + std::to_string(row) + "\r\n";
    term::put_text(line);
    screen += line;
  }
  EXPECT_EQ(packet(), "") << "a line went out before the door waited";
  host::event_loop().wait_until(host::clock().monotonic());
  EXPECT_EQ(packet(), screen);
  EXPECT_EQ(packet(), "");
  host::event_loop().wait_until(host::clock().monotonic());
  EXPECT_EQ(packet(), "") << "a wait with nothing gathered writes";

  const std::string piece(1000, 'p');
  std::string sent;
  while (sent.size() < line::FdLine::kGatherLimit) {
    line::serial_send(piece);
    sent += piece;
  }
  EXPECT_EQ(packet(), sent) << "a full gathering waits for the door";
  ::close(fds[1]);
}

// A board's TCP socket with Nagle's rule on (as a board may leave it): a screen written while the
// echo before it is not yet acknowledged still goes out at once, and the socket keeps the board's
// setting.
TEST_F(Serial, ABoardsTcpSocketHoldsNoScreenBack) {
  VOCAST_SKIP_UNDER_EMULATOR("it passes no SIOCOUTQNSD (the bytes a socket has not sent)");
  int port = 0;
  const int listener = tcp_listener(port);
  ASSERT_GE(listener, 0);
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int board_socket = accept(listener, nullptr, nullptr);
  ::close(listener);
  ASSERT_GE(board_socket, 0);
  // The caller acknowledges late, as a client's delayed ACK does.
  const int off = 0;
  setsockopt(caller, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
  line::serial_attach(line::make_socket_line(board_socket, false));
  line::line_settings().com_port = board_socket;

  const auto not_sent = [&] {
    int held = -1;
    ioctl(board_socket, SIOCOUTQNSD, &held);
    return held;
  };
  line::serial_send("x");  // the echo of a key
  line::serial_flush();
  term::put_text("\x1b[2J\x1b[1;1Hthe next screen\r\n");
  line::serial_flush();
  EXPECT_EQ(not_sent(), 0) << "the screen waits for the caller's acknowledgement of the echo";
  int nodelay = -1;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(getsockopt(board_socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_EQ(nodelay, 0) << "the board's setting of its socket changed";

  std::string got;
  char buffer[256];
  while (got.size() < 21) {
    pollfd p{caller, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    const ssize_t n = recv(caller, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "x\x1b[2J\x1b[1;1Hthe next screen\r\n");
  line::serial_close();
  ::close(board_socket);
  ::close(caller);
}

// The carrier test of a line that has one of its own (a serial device's DCD).
class DcdLine : public line::HostLine {
 public:
  int fd() const override { return -1; }
  void send(std::string_view bytes) override { sent += bytes; }
  bool chars_waiting() override { return false; }
  int read_char() override { return 0; }
  bool carrier_lost() override { return lost; }
  void test_carrier() override {
    ++tests;
    if (!dcd) lost = true;
  }
  void purge_input() override {}
  void close() override {}

  std::string sent;
  int tests = 0;
  bool dcd = true;
  bool lost = false;
};

// Drawing a screen tests the carrier before every character; the device is asked once per wait,
// and a carrier that drops is found at the next one.
TEST_F(Serial, TheDeviceIsAskedForTheCarrierOncePerWait) {
  auto owned = std::make_unique<DcdLine>();
  DcdLine& line = *owned;
  line::serial_attach(std::move(owned));
  line::line_settings().com_port = 1;
  for (int row = 0; row < 20; ++row) term::put_text("`2a line of the screen`7\r\n");
  EXPECT_EQ(line.tests, 0);
  host::event_loop().wait_until(host::clock().monotonic());
  EXPECT_EQ(line.tests, 1);
  line.dcd = false;
  for (int row = 0; row < 20; ++row) term::put_text("more\r\n");
  EXPECT_FALSE(line::serial_carrier_lost());
  host::event_loop().wait_until(host::clock().monotonic());
  EXPECT_EQ(line.tests, 2);
  EXPECT_TRUE(line::serial_carrier_lost());
}

}  // namespace
