// The door's small text helpers, in one place: letter case and blanks the way DOS files and
// the sysop's settings have them (ASCII letters only: the C locale's rules), words and fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// `text` with its letters a..z made A..Z (every other byte as it is).
std::string ascii_upper(std::string_view text);
// `text` with its letters A..Z made a..z (every other byte as it is).
std::string ascii_lower(std::string_view text);
// `text` without the blanks (spaces) at its start and end.
std::string trim_spaces(std::string_view text);

// The number that `text` writes in decimal digits alone (no sign, no blank), of at most
// `max_digits` of them; nothing for any other text.
std::optional<long> digits_number(std::string_view text, std::size_t max_digits);

// The yes or no of a setting's word: on, yes, 1, true / off, no, 0, false in any letter case;
// nothing for any other word.
std::optional<bool> on_off_word(std::string_view word);

// The words of `text`: what stands between blanks, tabs and line ends (the C locale's white
// space).
std::vector<std::string_view> text_words(std::string_view text);
// A field of a text line: leading blanks skipped; a value that begins with a double quote runs
// to the next double quote (taken without the quotes); otherwise it ends at the first comma.
std::string first_field(std::string_view line);

}  // namespace host
