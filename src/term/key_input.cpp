#include "term/key_input.h"

#include <algorithm>
#include <chrono>

#include "host/clock.h"
#include "host/console.h"
#include "host/event_loop.h"
#include "host/keyboard.h"
#include "line/serial.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace term {

namespace {

constexpr char kCtrlT = 20;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kEnter = 13;
// The half block that stands where the next character goes, and the backspace that puts the
// cursor back on it.
constexpr const char* kBlockCursor = "\xDE\b";

bool printable(const std::string& key) {
  if (key.size() != 1) return false;
  const auto c = static_cast<unsigned char>(key[0]);
  return c >= 32 && c <= 127;
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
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
      key = host::keyboard().read_key();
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
    if (line::serial_chars_waiting())
      key = std::string(1, static_cast<char>(line::serial_read_char()));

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
      const int column = host::console().col();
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
  const std::string choice = upper_case(key.substr(0, 1));
  put_text(CRLF);
  if (choice.empty() || choice[0] == kEnter) return {};
  return choice;
}

std::string ask_yes_no() {
  std::string key;
  do {
    key = upper_case(read_key());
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

  host::Console& console = host::console();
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
