// The caller's character set when their terminal speaks UTF-8. Going out, every CP437 byte from
// 128 to 255 that is not inside an ANSI sequence becomes its Unicode character in UTF-8 (bytes
// below 128 pass unchanged); coming in, UTF-8 becomes the CP437 byte, characters CP437 does not
// have are dropped, and a character split across reads is put together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace line {

// The CP437 byte (128..255) that shows Unicode character `code`, or -1 when there is none.
int cp437_from_unicode(char32_t code);

class Utf8Charset {
 public:
  std::string to_caller(std::string_view cp437);
  std::string from_caller(std::string_view utf8);

 private:
  enum class Escape { None, Esc, Csi };
  Escape escape_ = Escape::None;
  // A character the caller has begun but not finished.
  char32_t code_ = 0;
  int missing_ = 0;  // continuation bytes still to come
  int length_ = 0;   // bytes of the character being put together
};

}  // namespace line
