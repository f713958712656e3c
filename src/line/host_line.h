// A host line: what lies under the serial operations (an inherited socket, standard input and
// output, a serial device, a TCP connection), with the telnet filter and the character set on top.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace line {

class HostLine {
 public:
  virtual ~HostLine() = default;
  // Readable when the caller may have sent something.
  virtual int fd() const = 0;
  // Sends every byte in order; a failure is a lost carrier. A line may gather what is sent and
  // write it at the next flush() (or when it has gathered a lot), in the same order.
  virtual void send(std::string_view bytes) = 0;
  // Writes what send() gathered (blocking until written).
  virtual void flush() {}
  // Whether bytes written are still on their way: in the system's queue of the socket, the
  // serial device or the pipe, not yet taken by the other end.
  virtual bool output_pending() { return false; }
  // Whether the line is a pty, whose other end (a board's relay) cannot be asked what it has
  // read: it is given a moment for that before the door ends.
  virtual bool is_pty() { return false; }
  // Reads whatever is waiting without blocking; true when a received character waits.
  virtual bool chars_waiting() = 0;
  // Whether a character already taken in waits, without reading the descriptor.
  virtual bool chars_taken_in() { return chars_waiting(); }
  // The next received character (0..255); only after chars_waiting() said true.
  virtual int read_char() = 0;
  // What the line knows of its carrier, without asking the device: a loss found by a send, a
  // read or test_carrier().
  virtual bool carrier_lost() = 0;
  // Asks the device for its carrier where it has one of its own (DCD); once per wait.
  virtual void test_carrier() {}
  virtual void purge_input() = 0;
  virtual void close() = 0;
  // Takes in everything the descriptor holds now (called when the event loop finds it readable,
  // so that bytes the door does not read yet do not keep every wait awake).
  virtual void receive() { chars_waiting(); }
};

// Which of the caller's keys erase the last character typed: character 8 (what DOS-era clients
// send for Backspace), character 127 (what Linux telnet, PuTTY and SyncTERM send), or either. The
// erase key reaches the door as character 8; with Delete alone a character 8 from the caller is
// no key at all, and with Backspace alone character 127 is a character like any other.
enum class EraseKeys { Backspace, Delete, Both };

// What sits on top of every descriptor line: the telnet filter, the caller's character set and
// erase key.
struct LineOptions {
  bool telnet = false;  // IAC commands taken out of the input, 0xFF doubled on output
  bool utf8 = false;    // the caller's terminal speaks UTF-8 instead of CP437
  EraseKeys erase = EraseKeys::Both;
};

// The line format of a serial device, as the drop file and the link file give it.
struct TtyFormat {
  long baud = 0;  // 0: leave the speed and the format as the board set them
  int data_bits = 8;
  int parity = 0;  // 1 odd, 2 even, else none
  int stop_bits = 1;
  int flow_control = 0;  // 1 XON/XOFF, 2 CTS/RTS, 3 both, else none
};

// A line over a connected socket descriptor (inherited from the board, or a socketpair in tests).
// The line owns the descriptor when `owns` is true.
std::unique_ptr<HostLine> make_socket_line(int fd, bool owns = false);
std::unique_ptr<HostLine> make_socket_line(int fd, bool owns, LineOptions options);

// Whether `fd` is an open, connected stream socket this process may take as the caller's line.
bool is_caller_socket(int fd);

// A line over two descriptors, normally standard input and output. A terminal on `in_fd` is put
// in raw mode and put back on close and at the exit of the process. The line never closes them.
std::unique_ptr<HostLine> make_stdio_line(int in_fd, int out_fd, LineOptions options);

// A serial device through termios, with DCD as the carrier; nullptr when it cannot be opened as
// a terminal.
std::unique_ptr<HostLine> make_tty_line(const std::string& device, const TtyFormat& format,
                                        LineOptions options);

// A TCP connection to `host`:`port`; nullptr when no connection could be made.
std::unique_ptr<HostLine> make_tcp_line(const std::string& host, int port, LineOptions options);

}  // namespace line
