// Colour-code conversion and put_text in local mode: any text converts without a backtick code
// left behind in the output, and shows on the console within its bounds.
#include "fuzz_common.h"
#include "term/text_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FreshDoor door;
  const std::string_view text = fuzz::as_text(data, size);
  const std::string converted = term::convert_codes(text);
  // Text without a backtick has nothing to convert.
  if (text.find('`') == std::string_view::npos) fuzz::check(converted == text, "plain text kept");
  // Every backtick starts a code (or is a trailing one, dropped); none reaches the caller.
  fuzz::check(converted.find('`') == std::string::npos, "no backtick after conversion");
  fuzz::run([&] { term::put_text(text); });
  fuzz::check_console();
  return 0;
}
