// CP437, the PC's character set that the game's screens, files and DOS callers use, and its
// Unicode glyphs: the one table of the door, for the console's view, the sysop's keys and the
// caller's UTF-8 line alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The Unicode character that shows a CP437 byte (the PC's glyphs, the control range included).
char32_t cp437_unicode(std::uint8_t c);
// The same as UTF-8.
std::string cp437_to_utf8(std::uint8_t c);
// Appends `code` (below U+10000) as UTF-8.
void append_utf8(std::string& out, char32_t code);

// The CP437 byte 128..255 that shows `code`, or -1 (the glyphs of the control range and plain
// ASCII are no such byte: they are typed as themselves).
int cp437_from_unicode(char32_t code);
// The CP437 byte 128..255 that the well-formed UTF-8 character `utf8` (the whole text, in its
// shortest form) names, or -1.
int cp437_from_utf8(std::string_view utf8);

}  // namespace host
