#include "sysop/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include "host/cp437.h"
#include "host/escape_scanner.h"
#include "host/event_loop.h"
#include "host/terminal_modes.h"
#include "sysop/console_view.h"

namespace sysop {

// ---------------------------------------------------------------------------------------------
// Keyboard

void Keyboard::attach(KeySource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return;
  sources_.push_back(source);
  int fd = source->fd();
  loop_ids_.push_back(fd >= 0 ? host::event_loop().add_input(fd,
                                                             [this, source](short) {
                                                               source->take_in();
                                                               forget_closed_sources();
                                                             })
                              : 0);
}

void Keyboard::forget_closed_sources() {
  // A source whose descriptor went away (a closed terminal) no longer wakes the loop, which would
  // otherwise find it ready on every pass.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (loop_ids_[i] != 0 && sources_[i]->fd() < 0) {
      host::event_loop().remove_input(loop_ids_[i]);
      loop_ids_[i] = 0;
    }
  }
}

void Keyboard::detach(KeySource* source) {
  auto it = std::find(sources_.begin(), sources_.end(), source);
  if (it == sources_.end()) return;
  auto index = it - sources_.begin();
  if (loop_ids_[index] != 0) host::event_loop().remove_input(loop_ids_[index]);
  sources_.erase(it);
  loop_ids_.erase(loop_ids_.begin() + index);
}

std::string Keyboard::read_key() {
  std::string key;
  for (std::size_t i = 0; i < sources_.size() && key.empty(); ++i) key = sources_[i]->read_key();
  forget_closed_sources();
  return key;
}

Keyboard& keyboard() {
  static Keyboard board;
  return board;
}

// ---------------------------------------------------------------------------------------------
// QueuedKeys

std::string QueuedKeys::read_key() {
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// ---------------------------------------------------------------------------------------------
// TerminalKeys

namespace {

constexpr char kEsc = 27;

// The keys of the sysop's terminal (and of a caller's, through take_key): ESC [ with its
// parameters and any byte after them as the final one, ESC O and a letter, the Linux console's
// ESC [ [ and a letter. ESC and any other byte is no sequence: the Escape key, then that key
// (Alt held).
constexpr host::EscapeOptions kTerminalKeys{
    .final = host::EscapeOptions::Final::NotParameter,
    .two_byte = host::EscapeOptions::TwoByte::None,
    .ss3 = true,
    .linux_keys = true,
};
constexpr host::EscapeTable kTerminalKeyTable = host::escape_table(kTerminalKeys);

std::string extended(int scan_code) {
  return std::string(1, '\0') + static_cast<char>(scan_code);
}

// The PC scan code for the final byte of "ESC [ ..." or "ESC O ..." without a number.
std::optional<int> scan_for_letter(char final) {
  switch (final) {
    case 'A':
      return 72;  // Up
    case 'B':
      return 80;  // Down
    case 'C':
      return 77;  // Right
    case 'D':
      return 75;  // Left
    case 'H':
      return 71;  // Home
    case 'F':
      return 79;  // End
    case 'P':
      return 59;  // F1
    case 'Q':
      return 60;  // F2
    case 'R':
      return 61;  // F3
    case 'S':
      return 62;  // F4
    case 'Z':
      return 15;  // Shift-Tab
    default:
      return std::nullopt;
  }
}

// The PC scan code for "ESC [ n ~".
std::optional<int> scan_for_number(int n) {
  static const std::map<int, int> codes = {
      {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},   {6, 81},   {7, 71},
      {8, 79},  {11, 59}, {12, 60}, {13, 61}, {14, 62},  {15, 63},  {17, 64},
      {18, 65}, {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134},
  };
  auto it = codes.find(n);
  if (it == codes.end()) return std::nullopt;
  return it->second;
}

// Length of the UTF-8 sequence that `lead` starts, 0 when it starts none.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

enum class Parse { Key, Skip, Incomplete };

// Takes one key off the front of `bytes`: a key, bytes that make no key (skipped), or the start of
// a sequence whose rest has not arrived yet.
Parse parse_key(std::string& bytes, std::string& key) {
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (first != kEsc) {
    std::size_t length = utf8_length(first);
    if (length == 0) {
      // Most terminals send DEL for the Backspace key; the door knows backspace as 8.
      key = first == 127 ? std::string(1, '\b') : std::string(1, static_cast<char>(first));
      bytes.erase(0, 1);
      return Parse::Key;
    }
    std::size_t have = 1;
    while (have < bytes.size() && have < length &&
           (static_cast<unsigned char>(bytes[have]) & 0xC0) == 0x80)
      ++have;
    if (have < length && have == bytes.size()) return Parse::Incomplete;
    if (have < length) {
      // Not UTF-8 after all: the byte on its own.
      key = std::string(1, static_cast<char>(first));
      bytes.erase(0, 1);
      return Parse::Key;
    }
    const int c = host::cp437_from_utf8(std::string_view(bytes).substr(0, length));
    bytes.erase(0, length);
    if (c < 0) return Parse::Skip;
    key = std::string(1, static_cast<char>(c));
    return Parse::Key;
  }

  // The rest of the sequence that ESC starts, as far as it has come.
  host::EscapeScanner scanner(kTerminalKeyTable);
  scanner.feed(kEsc);
  std::size_t end = 1;
  host::EscapeState kind = host::EscapeState::Escape;
  for (;; ++end) {
    if (end == bytes.size()) return Parse::Incomplete;
    kind = scanner.state();
    const host::EscapeAction action = scanner.feed(bytes[end]);
    if (action == host::EscapeAction::Final) break;
    if (action != host::EscapeAction::Collect) {
      // ESC before an ordinary key (Alt held): the Escape key, the other key follows.
      key = std::string(1, kEsc);
      bytes.erase(0, 1);
      return Parse::Key;
    }
  }
  const char final = bytes[end];
  std::optional<int> scan;
  switch (kind) {
    case host::EscapeState::LinuxKey:
      if (final >= 'A' && final <= 'E') scan = 59 + (final - 'A');
      break;
    case host::EscapeState::CsiEntry:
    case host::EscapeState::CsiParam:
      if (final == '~') {
        scan = scan_for_number(std::atoi(bytes.substr(2, end - 2).c_str()));
        break;
      }
      [[fallthrough]];
    default:  // ESC O and a letter
      scan = scan_for_letter(final);
      break;
  }
  bytes.erase(0, end + 1);
  if (!scan) return Parse::Skip;
  key = extended(*scan);
  return Parse::Key;
}

}  // namespace

TerminalKeys::TerminalKeys(int fd) : fd_(fd) {
  termios mode{};
  if (tcgetattr(fd_, &mode) != 0) return;  // not a terminal: read as it is
  raw_ = host::set_terminal_modes(fd_, host::raw_key_mode(mode));
}

TerminalKeys::~TerminalKeys() {
  if (raw_) host::restore_terminal(fd_);
}

int TerminalKeys::fd() const {
  return closed_ ? -1 : fd_;
}

std::string TerminalKeys::read_key() {
  take_in();
  return take_key(pending_);
}

void TerminalKeys::take_in() {
  // Everything the terminal has delivered so far, without waiting. Keys typed while nothing reads
  // them are kept up to a limit; beyond it they are read and dropped.
  constexpr std::size_t kKeptBytes = 4096;
  while (!closed_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || p.revents == 0) break;
    char buf[256];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      if (pending_.size() < kKeptBytes) pending_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    closed_ = true;  // end of file or a hung-up terminal
  }
}

std::string take_key(std::string& bytes) {
  while (!bytes.empty()) {
    std::string key;
    Parse result = parse_key(bytes, key);
    if (result == Parse::Key) return key;
    if (result == Parse::Incomplete) {
      // The rest of a sequence may come with the next read; but an ESC with nothing after it in
      // what the terminal delivered is the Escape key itself.
      if (bytes == std::string(1, kEsc)) {
        bytes.clear();
        return std::string(1, kEsc);
      }
      break;
    }
  }
  return {};
}

}  // namespace sysop
