// The caller's UTF-8: any bytes from the caller give CP437 text however they are cut into reads,
// and what the door sends in UTF-8 comes back as the CP437 text it was.
#include "fuzz_common.h"
#include "line/charset.h"

namespace {

std::string from_caller(std::string_view bytes, std::size_t piece) {
  line::Utf8Charset charset;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    out += charset.from_caller(bytes.substr(at, piece));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);

  const std::string whole = from_caller(bytes, bytes.size() + 1);
  fuzz::check(whole == from_caller(bytes, piece), "the same text however the reads are cut");
  fuzz::check(whole.size() <= bytes.size(), "no text made up");

  line::Utf8Charset sender;
  const std::string sent = sender.to_caller(bytes);
  fuzz::check(from_caller(sent, piece) == bytes, "CP437 sent in UTF-8 comes back as itself");
  return 0;
}
