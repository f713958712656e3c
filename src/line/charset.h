// The caller's character set. Going out, on a line for terminals that speak UTF-8, every CP437
// byte from 128 to 255 that is not inside an ANSI sequence becomes its Unicode character in UTF-8
// (bytes below 128 pass unchanged). Coming in, on every line, a well-formed UTF-8 character becomes
// the CP437 byte that shows it, and one CP437 does not have is dropped; any other byte is a CP437
// character as it is (a lone é from a CP437 terminal is 130). So the same keys work whichever kind
// of terminal the caller has, and whatever converts the door's output on the way (a board that
// converts it for its UTF-8 callers passes their keys on as they come).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/escape_scanner.h"

namespace line {

class Utf8Charset {
 public:
  Utf8Charset();
  std::string to_caller(std::string_view cp437);
  // The caller's keys as CP437. A character begun at the end of `utf8` is kept for the next
  // call, which may bring its rest.
  std::string from_caller(std::string_view utf8);
  // The bytes of a character begun but not finished, as CP437 characters (on a CP437 line, where
  // nothing more of it came in the same read); nothing is kept after.
  std::string take_incomplete();

 private:
  // Where the sequences going out stand, from one call to the next.
  host::EscapeScanner escape_;
  // A character the caller has begun but not finished, and its bytes so far.
  char32_t code_ = 0;
  int missing_ = 0;  // continuation bytes still to come
  int length_ = 0;   // bytes of the character being put together
  std::string begun_;
};

}  // namespace line
