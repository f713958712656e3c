// Colour-code text output: every text for the caller goes out through put_text, which turns the
// backtick colour codes into ANSI colour sequences, sends the bytes to the caller and then
// renders the same bytes on the local console.
#pragma once

#include <string>
#include <string_view>

namespace term {

// The line end of everything the door writes, to the caller and to text files.
inline constexpr const char* CRLF = "\r\n";

void put_text(std::string_view text);
// The colour codes of `text` turned into ANSI colour sequences (a trailing lone backtick dropped).
std::string convert_codes(std::string_view text);
// The same into `out` (what it held replaced).
void convert_codes_into(std::string_view text, std::string& out);
// The ANSI colour sequence for a console colour pair; written with put_text when `write` is 0.
std::string set_colour(int foreground, int background, int write);
void goto_xy(int column, int row);
std::string pad_text(std::string_view text, int width);
// `text` without its colour codes (a backtick and the character after it) and its stars, a blank
// added at the end unless a code took it.
std::string strip_codes(std::string_view text);
// The same into `out` (what it held replaced), for a scan that reuses one buffer.
void strip_codes_into(std::string_view text, std::string& out);
void draw_input_field(int width);

}  // namespace term
