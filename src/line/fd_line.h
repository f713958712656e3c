// The common body of every descriptor line: a buffer of received characters, the line-end and
// telnet filter and the character set on both directions, the lost carrier, and sends that write
// every byte or find the carrier gone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "line/charset.h"
#include "line/host_line.h"
#include "line/telnet_filter.h"

namespace line {

class FdLine : public HostLine {
 public:
  // Received characters kept for the door at most; more is dropped, as a full UART would.
  static constexpr std::size_t kInputLimit = 64 * 1024;

  // A caller who takes none of the door's bytes for this long is gone: the same allowance an idle
  // caller gets. Tests shorten it.
  static inline int send_stall_limit_ms = 120'000;

  FdLine(int in_fd, int out_fd, LineOptions options);
  ~FdLine() override = default;

  // What send() gathers before it writes without waiting for a flush.
  static constexpr std::size_t kGatherLimit = 32 * 1024;
  // The room gathering starts with: a screen or more.
  static constexpr std::size_t kGatherStart = 4 * 1024;

  int fd() const override { return in_fd_; }
  void send(std::string_view bytes) override;
  void flush() override;
  bool output_pending() override;
  bool is_pty() override;
  bool chars_waiting() override;
  bool chars_taken_in() override { return next_ < input_.size(); }
  int read_char() override;
  bool carrier_lost() override { return lost_ || out_fd_ < 0; }
  void test_carrier() override;
  void purge_input() override;
  void receive() override { pump(); }

 protected:
  // Reads what is there without blocking: >0 bytes, 0 at the end of the stream, -1 with errno.
  virtual ssize_t read_some(char* buffer, std::size_t size);
  // Writes what it can: >=0 bytes, -1 with errno (EAGAIN when it would block).
  virtual ssize_t write_some(const char* bytes, std::size_t size);
  // A carrier test of the line's own (DCD on a serial device); true while the carrier is there.
  virtual bool carrier_present() { return true; }
  // Called once what write_all was given is written: a line that may hold small writes back
  // sends them on now.
  virtual void written() {}

  // Sends the first words of the telnet filter; called by the line once it is open.
  void start();
  void lose_carrier() { lost_ = true; }
  bool lost() const { return lost_; }
  // Both descriptors are gone: nothing more is read or written.
  void detach() { in_fd_ = out_fd_ = -1; }

  int in_fd_;
  int out_fd_;

 private:
  void pump();
  // The erase key as the door knows it (character 8).
  void take_erase_keys(std::string& data) const;
  void write_all(std::string_view bytes);

  TelnetFilter telnet_;
  // The caller's keys are read as UTF-8 where they are well-formed, on every line; the door's
  // output is converted only on a UTF-8 line.
  Utf8Charset charset_;
  bool utf8_ = false;
  EraseKeys erase_ = EraseKeys::Both;
  std::string input_;
  std::size_t next_ = 0;
  // Sent bytes not yet written, already through the telnet filter and the character set.
  std::string gathered_;
  bool lost_ = false;
};

}  // namespace line
