// Line input fed any bytes from the caller: the line never grows past its limit, holds no control
// character, and comes out the same whether the bytes arrive in one read or one at a time (an
// ESC, which starts a key's sequence only within one read, aside, and the start of a UTF-8
// character, which a CP437 line joins to its rest only within one read). The first byte is the
// limit.
#include <sys/socket.h>

#include <algorithm>

#include "fuzz_common.h"
#include "line/host_line.h"
#include "term/line_input.h"

namespace {

// Sends the caller's bytes once the line input waits for them (what came before is type-ahead,
// which it throws away): all at once, or one byte at every look at the keyboard; and reads what
// the door echoes.
class Caller : public sysop::KeySource {
 public:
  Caller(int fd, std::string_view bytes, bool one_by_one)
      : fd_(fd), bytes_(bytes), one_by_one_(one_by_one) {}
  std::string read_key() override {
    // What the door echoes is taken off the line, as a caller's terminal would.
    char echo[4096];
    while (recv(fd_, echo, sizeof echo, MSG_DONTWAIT) > 0) {
    }
    if (!bytes_.empty()) {
      const std::size_t n = one_by_one_ ? 1 : bytes_.size();
      (void)!send(fd_, bytes_.data(), n, MSG_NOSIGNAL);
      bytes_.remove_prefix(n);
    }
    return {};
  }

 private:
  int fd_;
  std::string_view bytes_;
  bool one_by_one_;
};

// The line read, or nothing when the door ended (the caller went idle without Enter).
std::optional<std::string> read_line(int limit, std::string_view bytes, bool one_by_one) {
  fuzz::FreshDoor door;
  int fds[2];
  fuzz::check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "a socketpair");
  line::serial_attach(line::make_socket_line(fds[0], true));
  line::line_settings().com_port = 1;
  Caller caller(fds[1], bytes, one_by_one);
  sysop::keyboard().attach(&caller);
  std::optional<std::string> line;
  fuzz::run([&] { line = term::read_line(limit); });
  sysop::keyboard().detach(&caller);
  line::serial_reset();
  close(fds[1]);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int limit = data[0] % 80;
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  const std::optional<std::string> whole = read_line(limit, bytes, false);
  if (whole) {
    fuzz::check(static_cast<int>(whole->size()) <= limit, "the line within its limit");
    for (char c : *whole)
      fuzz::check(static_cast<unsigned char>(c) >= 32, "no control character in the line");
  }
  const bool utf8_start = std::any_of(bytes.begin(), bytes.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0xC2 && static_cast<unsigned char>(c) <= 0xF4;
  });
  if (bytes.find('\x1b') == std::string_view::npos && !utf8_start)
    fuzz::check(read_line(limit, bytes, true) == whole, "the same line one byte at a time");
  return 0;
}
