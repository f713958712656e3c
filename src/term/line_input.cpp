#include "term/line_input.h"

#include <chrono>
#include <string>

#include "host/clock.h"
#include "host/console.h"
#include "host/keyboard.h"
#include "line/serial.h"
#include "term/key_input.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace term {

namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr const char* kBlockCursor = "\xDE\b";

// One unit: a key from the node, or what the caller has sent. `ends_line` is set when the unit
// carries Enter; the unit then holds only what came before it.
struct Unit {
  std::string text;
  bool ends_line = false;
};

// The caller's characters that are waiting, up to and including the first carriage return (the
// rest stays on the line for the next read).
Unit read_caller_unit() {
  Unit unit;
  while (line::serial_chars_waiting()) {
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
    std::string key = host::keyboard().read_key();
    if (!key.empty()) {
      if (key == std::string(1, kEnter)) return Unit{{}, true};
      return Unit{std::move(key), false};
    }
    visit_calls().hang_up_if_carrier_lost();
    if (line::serial_chars_waiting()) return read_caller_unit();
    wait_for_input(idle_deadline);
  }
}

}  // namespace

std::string read_line(int max_length) {
  std::string line;
  line::serial_purge_input();
  put_text(kBlockCursor);
  for (;;) {
    Unit unit = wait_for_unit();

    // Each backspace of the unit takes a character off the line before the unit is added.
    for (const char c : unit.text) {
      visit_calls().hang_up_if_carrier_lost();
      if (c == kBackspace && !line.empty()) {
        put_text(std::string(" \b\b \b") + kBlockCursor);
        line.pop_back();
      }
    }
    // A unit that is empty or begins with a control character (a backspace, an escape, Ctrl-T,
    // an extended key from the node) adds nothing; a full line takes nothing more.
    const bool adds = unit.text > std::string(1, '\x1f');
    // Then every control character leaves the unit, the backspaces once they have done their
    // work: stored in a line (a news line, a name) they would run as terminal commands on other
    // players' screens, so they are neither echoed nor kept.
    std::erase_if(unit.text, [](char c) { return static_cast<unsigned char>(c) < 32; });
    if (adds) {
      visit_calls().hang_up_if_carrier_lost();
      if (static_cast<int>(line.size()) < max_length) {
        line::serial_send(unit.text);
        host::console().write_text(unit.text);
        line += unit.text;
        put_text(kBlockCursor);
      }
    }

    if (unit.ends_line) {
      put_text(" \b");
      return line;
    }
  }
}

}  // namespace term
