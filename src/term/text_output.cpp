#include "term/text_output.h"

#include <algorithm>
#include <array>

#include "line/serial.h"
#include "term/local_display.h"
#include "term/visit_calls.h"

namespace term {

namespace {

// The colour number a colour code's character selects.
int code_colour(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  switch (c) {
    case '0':
      return 10;
    case '!':
      return 11;
    case '@':
      return 12;
    case '#':
      return 13;
    case '$':
      return 14;
    case '%':
      return 15;
    default:
      return 7;
  }
}

std::string colour_sequence(int foreground, int background) {
  static constexpr std::array<int, 8> kAnsiFg = {30, 34, 32, 36, 31, 35, 33, 37};
  static constexpr std::array<int, 8> kAnsiBg = {40, 44, 42, 46, 41, 45, 43, 47};
  if (foreground < 0 || foreground > 15) foreground = 0;
  const int intensity = foreground >= 8 ? 1 : 0;
  const int fg = kAnsiFg[foreground & 7];
  const int bg = (background >= 0 && background <= 7) ? kAnsiBg[background] : 40;
  std::string out = "\x1b[";
  out += static_cast<char>('0' + intensity);
  out += ';';
  out += std::to_string(fg);
  out += ';';
  out += std::to_string(bg);
  out += 'm';
  return out;
}

// The sequences of the sixteen foreground colours on black, built once.
const std::array<std::string, 16>& code_sequences() {
  static const std::array<std::string, 16> table = [] {
    std::array<std::string, 16> t;
    for (int i = 0; i < 16; ++i) t[i] = colour_sequence(i, 0);
    return t;
  }();
  return table;
}

// The carrier test of the colour and cursor output: a remote caller who is gone is hung up.
void hang_up_if_remote_carrier_lost() {
  if (line::remote() && line::serial_carrier_lost()) visit_calls().hang_up(Gone::CarrierLost);
}

// The most put_text's buffer keeps between texts.
constexpr std::size_t kKeptConversion = 4 * 1024;

}  // namespace

std::string convert_codes(std::string_view text) {
  std::string out;
  convert_codes_into(text, out);
  return out;
}

void convert_codes_into(std::string_view text, std::string& out) {
  // One pass from the left: a colour code is a backtick and the character after it, and the
  // sequences put in never hold a backtick, so this matches replacing the first code again and
  // again. A backtick that is the last character has nothing after it and is dropped.
  const auto& sequences = code_sequences();
  out.clear();
  out.reserve(text.size() + text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t tick = text.find('`', i);
    if (tick == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, tick - i));
    if (tick + 1 >= text.size()) break;
    out += sequences[code_colour(text[tick + 1])];
    i = tick + 2;
  }
}

void put_text(std::string_view text) {
  if (line::serial_carrier_lost()) visit_calls().hang_up(Gone::CarrierLost);
  // Text without a colour code goes out as it is, with no copy.
  if (text.find('`') == std::string_view::npos) {
    line::serial_send(text);
    local_display(text);
    return;
  }
  // One buffer for the texts of a screen, kept from call to call (nothing below calls put_text
  // again); one grown by a long text is given back.
  static std::string converted = [] {
    std::string buffer;
    buffer.reserve(kKeptConversion / 4);  // the room of most texts, taken once
    return buffer;
  }();
  convert_codes_into(text, converted);
  line::serial_send(converted);
  local_display(converted);
  if (converted.capacity() > kKeptConversion) std::string().swap(converted);
}

std::string set_colour(int foreground, int background, int write) {
  std::string sequence = colour_sequence(foreground, background);
  hang_up_if_remote_carrier_lost();
  if (write == 0) put_text(sequence);
  return sequence;
}

void goto_xy(int column, int row) {
  if (column < 1 || column > 80 || row < 1 || row > 24) return;
  const std::string sequence = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  hang_up_if_remote_carrier_lost();
  put_text(sequence);
}

std::string pad_text(std::string_view text, int width) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::string out(text.substr(0, w));
  out.resize(w, ' ');
  return out;
}

void strip_codes_into(std::string_view text, std::string& out) {
  // Each backtick goes with the character after it (a blank stands after the last one), and so
  // does every star the text had; what is left keeps that blank at its end.
  out.assign(text);
  out += ' ';
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '`' || c == '*'; })) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = out[i];
    if (c == '`' || c == '*' || (i > 0 && text[i - 1] == '`')) continue;
    out[kept++] = c;
  }
  out.resize(kept);
}

std::string strip_codes(std::string_view text) {
  std::string out;
  strip_codes_into(text, out);
  return out;
}

void draw_input_field(int width) {
  set_colour(15, 1, 0);
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  put_text(std::string(w, ' ') + std::string(w, '\b'));
}

}  // namespace term
