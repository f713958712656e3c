#include "term/key_input.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "host/clock.h"
#include "host/escape_scanner.h"
#include "host/event_loop.h"
#include "host/text.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "sysop/keyboard.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace term {

namespace {

constexpr char kCtrlT = 20;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kEnter = 13;
constexpr char kEscape = 27;
// How long the rest of a key sequence may take after its ESC: a terminal sends the sequence of
// one key at once, but a board or the network may cut it.
constexpr host::Millis kSequenceWait{150};
// The half block that stands where the next character goes, and the backspace that puts the
// cursor back on it.
constexpr const char* kBlockCursor = "\xDE\b";

bool printable(const std::string& key) {
  if (key.size() != 1) return false;
  const auto c = static_cast<unsigned char>(key[0]);
  return c >= 32 && c <= 127;
}

// The next byte of a key sequence the caller began, if it comes in time.
std::optional<char> sequence_byte(host::Millis deadline) {
  while (!line::serial_chars_waiting()) {
    visit_calls().hang_up_if_carrier_lost();
    if (host::clock().monotonic() >= deadline) return std::nullopt;
    wait_for_input(deadline);
  }
  return static_cast<char>(line::serial_read_char());
}

// A caller's key sequence, read a byte at a time as it comes: as the sysop's keyboard reads its
// keys (the bytes go to its take_key), save the Linux console's ESC [ [ and a letter, which a
// caller's terminal does not send (ESC [ [ ends there, as ESC [ and a final byte).
constexpr host::EscapeOptions kCallerKeys{
    .final = host::EscapeOptions::Final::NotParameter,
    .two_byte = host::EscapeOptions::TwoByte::None,
    .ss3 = true,
};
constexpr host::EscapeTable kCallerKeyTable = host::escape_table(kCallerKeys);

// The caller pressed a key that sends a sequence (an arrow key sends ESC [ A, or ESC O A; a
// function key ESC O P or ESC [ 1 5 ~; an Alt key ESC and the letter): the rest of it, after the
// ESC already read, makes one key with it. A key the node's keyboard knows becomes the same
// extended key (character 0 and its scan code); any other sequence is character 0 twice, which
// no prompt takes for a choice. An ESC with nothing after it is the Escape key.
std::string caller_key_sequence() {
  const host::Millis deadline = host::clock().monotonic() + kSequenceWait;
  host::EscapeScanner scanner(kCallerKeyTable);
  scanner.feed(kEscape);
  std::string sequence(1, kEscape);
  while (const std::optional<char> c = sequence_byte(deadline)) {
    const host::EscapeAction action = scanner.feed(*c);
    // Alt and a key: one key, taken as the Escape key.
    if (action != host::EscapeAction::Collect && action != host::EscapeAction::Final)
      return sequence;
    sequence += *c;
    if (action == host::EscapeAction::Final) break;
  }
  if (sequence.size() == 1) return sequence;
  std::string bytes = sequence;
  const std::string key = sysop::take_key(bytes);
  if (key.size() == 2 && key[0] == '\0') return key;
  return std::string(2, '\0');
}

}  // namespace

InputState& input_state() {
  static InputState state;
  return state;
}

void wait_for_input(host::Millis deadline) {
  visit_calls().tick_safe_point();
  // The keyboard's sources, the caller's line and the signal pipe are watched by the loop.
  host::event_loop().wait_until(std::min(deadline, visit_calls().next_tick_deadline()));
}

std::string read_key() {
  using namespace std::chrono_literals;
  InputState& state = input_state();
  for (;;) {
    // A pass: every call, and within a chat every key, has its own allowance.
    std::string key;
    const host::Millis start = host::clock().monotonic();
    const host::Millis idle_deadline = start + std::chrono::seconds(kIdleSeconds) + 1ms;
    for (;;) {
      // Every pass is a safe point, so the time still counts down while keys keep coming.
      visit_calls().tick_safe_point();
      if (host::clock().monotonic() - start > std::chrono::seconds(kIdleSeconds))
        visit_calls().hang_up(Gone::Idle);
      if (line::serial_carrier_lost()) break;
      key = sysop::keyboard().read_key();
      if (key == std::string(1, kCtrlT)) {
        if (state.ChatState == Chat::InProgress) {
          state.ChatState = Chat::PromptWaiting;
          return "?";
        }
        if (state.ChatState == Chat::PromptWaiting) {
          state.ChatState = Chat::InProgress;
          put_text(std::string(CRLF) + CRLF + "`%     `%SYSOP enters your mind!!" + CRLF + CRLF);
        }
      }
      if (!key.empty() && state.ChatState == Chat::InProgress) set_colour(12, 0, 0);
      if (!key.empty()) break;
      if (line::serial_chars_waiting()) {
        if (state.ChatState == Chat::InProgress) set_colour(10, 0, 0);
        break;
      }
      wait_for_input(idle_deadline);
    }

    visit_calls().hang_up_if_carrier_lost();
    // The caller's character wins over a local key read in the same pass.
    if (line::serial_chars_waiting()) {
      key = std::string(1, static_cast<char>(line::serial_read_char()));
      if (key[0] == kEscape) key = caller_key_sequence();
    }

    const bool chat = state.ChatState == Chat::InProgress;
    if (printable(key) || (chat && key == std::string(1, kTab))) {
      put_text(key);
      // The caller sees the key at once, not with the screen it leads to.
      line::serial_flush();
      // put_text drops a lone backtick, and the key is lost with it.
      if (key == "`") key.clear();
    }
    if (chat) put_text(kBlockCursor);
    if (chat && key == std::string(1, kBackspace)) put_text(std::string(" \b\b") + kBlockCursor);
    if (chat) {
      const int column = sysop::console().col();
      if ((column >= 60 && key == " ") || column >= 78 || key == std::string(1, kEnter)) {
        put_text(std::string(" ") + CRLF + kBlockCursor);
      }
      continue;
    }
    return key;
  }
}

std::string ask_choice() {
  put_text(CRLF);
  put_text(" `9 Enter Your Choice: `7");
  InputState& state = input_state();
  state.ChatState = Chat::PromptWaiting;
  const std::string key = read_key();
  state.ChatState = Chat::NoPrompt;
  const std::string choice = host::ascii_upper(key.substr(0, 1));
  put_text(CRLF);
  if (choice.empty() || choice[0] == kEnter) return {};
  return choice;
}

std::string ask_yes_no() {
  std::string key;
  do {
    key = host::ascii_upper(read_key());
  } while (key != "Y" && key != "N" && key != std::string(1, kEnter));
  put_text(CRLF);
  return key == "N" ? "N" : "Y";
}

void press_any_key() {
  put_text(std::string(20, ' ') + "`4<`9Press any key to continue`4>");
  read_key();
  put_text("`7" + std::string(33, '\b') + CRLF);
}

void draw_status_bar() {
  set_colour(7, 0, 0);
  visit_calls().hang_up_if_carrier_lost();
  put_text("\x1b[2J");
  if (!visit_calls().visit_active()) return;

  sysop::Console& console = sysop::console();
  console.set_cursor(25, 1);
  const auto field = [&console](int fg, const std::string& text) {
    console.set_colours(fg, 1);
    console.write_text(text);
  };
  field(12, "     ");
  field(10, pad_text(strip_codes(visit_calls().caller_name()), 16));
  field(0, "\xB3 ");
  field(10, pad_text(visit_calls().real_name(), 22));
  field(0, " \xB3 ");
  field(14, "^T = Chat" + std::string(19, ' '));
  field(12, "    ");

  goto_xy(1, 1);
  console.set_colours(7, 0);
}

}  // namespace term
