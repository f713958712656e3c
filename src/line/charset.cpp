#include "line/charset.h"

#include "host/cp437.h"
#include "host/escape_scanner.h"

namespace line {

namespace {

// What passes to the caller untouched: ESC [ with its parameters and intermediates (0x20..0x3F)
// and its final byte (0x40..0x7E), and ESC with one byte (0x20..0x7E) for the two-byte sequences.
// Any other byte ends the sequence and is a character, converted as the text around it: only the
// bytes a terminal reads as part of a sequence are kept from conversion, so that no CP437 letter
// goes out as a raw byte the caller's UTF-8 terminal cannot show.
constexpr host::EscapeOptions kOutgoingSequences{
    .final = host::EscapeOptions::Final::Standard,
    .stray = host::EscapeOptions::Stray::Cancel,
    .two_byte = host::EscapeOptions::TwoByte::Printable,
    .esc_restarts = true,
};
constexpr host::EscapeTable kOutgoingTable = host::escape_table(kOutgoingSequences);

}  // namespace

Utf8Charset::Utf8Charset() : escape_(kOutgoingTable) {}

std::string Utf8Charset::to_caller(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  for (char ch : cp437) {
    const auto c = static_cast<std::uint8_t>(ch);
    const host::EscapeAction action = escape_.feed(ch);
    if (c < 0x80 || (action != host::EscapeAction::Text && action != host::EscapeAction::Cancel))
      out += ch;
    else
      out += host::cp437_to_utf8(c);
  }
  return out;
}

std::string Utf8Charset::from_caller(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char ch : utf8) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (missing_ > 0) {
      if ((c & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (c & 0x3F);
        begun_ += ch;
        if (--missing_ == 0) {
          // Overlong forms and surrogates are not characters: their bytes stand for themselves.
          static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
          if (code_ >= kLeast[length_] && code_ <= 0x10FFFF &&
              !(code_ >= 0xD800 && code_ <= 0xDFFF)) {
            const int byte = host::cp437_from_unicode(code_);
            if (byte >= 0) out += static_cast<char>(byte);
          } else {
            out += begun_;
          }
          begun_.clear();
        }
        continue;
      }
      // Not UTF-8 after all: the bytes so far are CP437 characters, and this byte starts afresh.
      out += take_incomplete();
    }
    if (c >= 0xC2 && c <= 0xF4) {
      code_ = c >= 0xF0 ? (c & 0x07) : c >= 0xE0 ? (c & 0x0F) : (c & 0x1F);
      length_ = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      missing_ = length_ - 1;
      begun_.assign(1, ch);
    } else {
      // Below 128, and the bytes that start no UTF-8 character (a CP437 terminal's letters).
      out += ch;
    }
  }
  return out;
}

std::string Utf8Charset::take_incomplete() {
  missing_ = 0;
  std::string bytes;
  bytes.swap(begun_);
  return bytes;
}

}  // namespace line
