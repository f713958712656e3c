#include "term/line_input.h"

#include <chrono>
#include <string>

#include "host/clock.h"
#include "host/escape_scanner.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "sysop/keyboard.h"
#include "term/key_input.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace term {

namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr const char* kBlockCursor = "\xDE\b";

constexpr char kEscape = 27;
// The most of the caller's characters one unit takes. A caller who sends without pause never
// leaves the line empty, so a unit must end somewhere: between units the tick and the idle rule
// run, and what waits beyond stays on the line for the next unit.
constexpr std::size_t kUnitChars = 512;

// One unit: a key from the node, or what the caller has sent. `ends_line` is set when the unit
// carries Enter; the unit then holds only what came before it.
struct Unit {
  std::string text;
  bool ends_line = false;
  bool from_caller = false;
};

// The caller's characters that are waiting, up to and including the first carriage return and
// at most kUnitChars of them (the rest stays on the line for the next read).
Unit read_caller_unit() {
  Unit unit;
  unit.from_caller = true;
  while (unit.text.size() < kUnitChars && line::serial_chars_waiting()) {
    const char c = static_cast<char>(line::serial_read_char());
    visit_calls().hang_up_if_carrier_lost();
    if (c == kEnter) {
      unit.ends_line = true;
      break;
    }
    unit.text += c;
  }
  return unit;
}

// Waits for the next unit from either side. Each wait has its own allowance: at 120 seconds
// without a unit the door ends.
Unit wait_for_unit() {
  const host::Millis start = host::clock().monotonic();
  const host::Millis idle_deadline = start + std::chrono::seconds(kIdleSeconds);
  for (;;) {
    // Every pass is a safe point, so the time still counts down while units keep coming.
    visit_calls().tick_safe_point();
    if (host::clock().monotonic() >= idle_deadline) visit_calls().hang_up(Gone::Idle);
    std::string key = sysop::keyboard().read_key();
    if (!key.empty()) {
      if (key == std::string(1, kEnter)) return Unit{{}, true, false};
      return Unit{std::move(key), false, false};
    }
    visit_calls().hang_up_if_carrier_lost();
    if (line::serial_chars_waiting()) return read_caller_unit();
    wait_for_input(idle_deadline);
  }
}

// A key sequence in the caller's typed text, which the line drops whole: ESC and any one byte
// (Alt and a key types nothing), ESC O and one byte, or ESC [ and every byte up to a final byte
// (0x40..0x7E), whatever stands between, so that no part of a sequence is typed into the line.
constexpr host::EscapeOptions kTypedSequences{
    .final = host::EscapeOptions::Final::Standard,
    .stray = host::EscapeOptions::Stray::Collect,
    .two_byte = host::EscapeOptions::TwoByte::Any,
    .ss3 = true,
};
constexpr host::EscapeTable kTypedTable = host::escape_table(kTypedSequences);

// Where the key sequence that starts at `text[at]` (an escape) ends, and whether it has its final
// byte there; one cut short by the end of the text (the end of a read) ends with the text.
std::size_t sequence_end(const std::string& text, std::size_t at, bool& finished) {
  host::EscapeScanner scanner(kTypedTable);
  std::size_t next = at;
  finished = false;
  while (next < text.size()) {
    // Nothing after the ESC cancels such a sequence: every byte is part of it.
    if (scanner.feed(text[next++]) == host::EscapeAction::Final) {
      finished = true;
      break;
    }
  }
  return next;
}

// The line being typed, with its echo on both sides.
class TypedLine {
 public:
  explicit TypedLine(int max_length) : max_length_(max_length) {}

  // A backspace: the last character comes off, its echo is erased and the block drawn again.
  void erase() {
    show();
    if (line_.empty()) return;
    put_text(std::string(" \b\b \b") + kBlockCursor);
    line_.pop_back();
  }
  // A character the line keeps while short of its limit; its echo waits for show().
  void add(char c) {
    if (static_cast<int>(line_.size()) >= max_length_) return;
    line_ += c;
    unshown_ += c;
  }
  // Echoes the characters added since the last time, together, then the block.
  void show() {
    if (unshown_.empty()) return;
    visit_calls().hang_up_if_carrier_lost();
    line::serial_send(unshown_);
    sysop::console().write_text(unshown_);
    put_text(kBlockCursor);
    unshown_.clear();
  }
  const std::string& text() const { return line_; }

 private:
  int max_length_;
  std::string line_;
  std::string unshown_;
};

}  // namespace

std::string read_line(int max_length) {
  TypedLine line(max_length);
  // A key sequence the last read of the caller's cut short (ESC [ and no final byte yet).
  std::string begun_sequence;
  line::serial_purge_input();
  put_text(kBlockCursor);
  for (;;) {
    Unit unit = wait_for_unit();
    const std::string& text = unit.text;
    if (!unit.from_caller) {
      // A key of the node: a backspace, or a character; a control key or an extended key (which
      // begins with character 0) adds nothing, and there is no chat.
      visit_calls().hang_up_if_carrier_lost();
      if (text == std::string(1, kBackspace))
        line.erase();
      else if (!text.empty() && static_cast<unsigned char>(text[0]) >= 32)
        for (const char c : text) line.add(c);
    } else {
      // The caller's characters in the order they came, as if typed one by one: a backspace
      // takes the last character off, a key sequence (an arrow key, ESC [ A) and every other
      // control character add nothing (stored in a line, such as a news line or a name, they
      // would run as terminal commands on other players' screens), and a line at its limit
      // takes no more characters: the rest of a paste is dropped up to its Enter.
      const std::string typed = begun_sequence + text;
      begun_sequence.clear();
      for (std::size_t at = 0; at < typed.size();) {
        visit_calls().hang_up_if_carrier_lost();
        const char c = typed[at];
        if (c == kEscape) {
          bool finished = false;
          const std::size_t end = sequence_end(typed, at, finished);
          if (end - at >= 2 && !unit.ends_line && !finished) begun_sequence = typed.substr(at);
          at = end;
          continue;
        }
        if (c == kBackspace)
          line.erase();
        else if (static_cast<unsigned char>(c) >= 32)
          line.add(c);
        ++at;
      }
    }
    line.show();

    if (unit.ends_line) {
      put_text(" \b");
      return line.text();
    }
  }
}

}  // namespace term
