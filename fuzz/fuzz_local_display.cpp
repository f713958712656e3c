// The local ANSI display on the node's console: any bytes, in pieces as the door sends them,
// leave the cursor and the colours on the console.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FreshDoor door;
  std::string_view text = fuzz::as_text(data, size);
  // The first byte cuts the rest into pieces of that length (0: all at once).
  std::size_t piece = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]);
  if (!text.empty()) text.remove_prefix(1);
  if (piece == 0) piece = text.size() + 1;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    term::local_display(text.substr(at, piece));
    fuzz::check_console();
  }
  const term::AnsiState& state = term::ansi_state();
  fuzz::check(state.ConsoleFg >= 0 && state.ConsoleFg <= 15, "ConsoleFg 0..15");
  fuzz::check(state.ConsoleBg >= 0 && state.ConsoleBg <= 7, "ConsoleBg 0..7");
  return 0;
}
