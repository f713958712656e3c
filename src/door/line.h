// A host line: what lies under the serial operations (an inherited socket, standard input and
// output, a serial device, a TCP connection), with the telnet filter and the character set on top.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace door {

class HostLine {
 public:
  virtual ~HostLine() = default;
  // Readable when the caller may have sent something.
  virtual int fd() const = 0;
  // Sends every byte in order (blocking until written); a failure is a lost carrier.
  virtual void send(std::string_view bytes) = 0;
  // Reads whatever is waiting without blocking; true when a received character waits.
  virtual bool chars_waiting() = 0;
  // The next received character (0..255); only after chars_waiting() said true.
  virtual int read_char() = 0;
  virtual bool carrier_lost() = 0;
  virtual void purge_input() = 0;
  virtual void close() = 0;
};

}  // namespace door

namespace door {

// A line over a connected socket descriptor (inherited from the board, or a socketpair in tests).
// The line owns the descriptor when `owns` is true.
std::unique_ptr<HostLine> make_socket_line(int fd, bool owns = false);

}  // namespace door
