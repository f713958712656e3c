// The telnet filter: the caller's bytes give the same data and the same answers however they are
// cut into reads, every answer is one whole three-byte command, and what the door sends comes
// back as itself through a filter at the far end.
#include "fuzz_common.h"
#include "line/telnet_filter.h"

namespace {

using line::TelnetFilter;

struct Received {
  std::string data;
  std::string replies;
};

Received feed(bool telnet, std::string_view raw, std::size_t piece) {
  TelnetFilter filter(telnet);
  Received got;
  for (std::size_t at = 0; at < raw.size(); at += piece)
    got.data += filter.input(raw.substr(at, piece), got.replies);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool telnet = data[0] & 1;
  const std::size_t piece = data[1] == 0 ? 1 : data[1];
  const std::string_view raw = fuzz::as_text(data + 2, size - 2);

  const Received whole = feed(telnet, raw, raw.size() + 1);
  const Received cut = feed(telnet, raw, piece);
  fuzz::check(whole.data == cut.data, "the same data however the reads are cut");
  fuzz::check(whole.replies == cut.replies, "the same answers however the reads are cut");
  fuzz::check(whole.data.size() <= raw.size(), "no data made up");
  if (!telnet) fuzz::check(whole.replies.empty(), "no answers without the filter");

  fuzz::check(whole.replies.size() % 3 == 0, "answers are three-byte commands");
  for (std::size_t i = 0; i < whole.replies.size(); i += 3) {
    const auto iac = static_cast<std::uint8_t>(whole.replies[i]);
    const auto verb = static_cast<std::uint8_t>(whole.replies[i + 1]);
    fuzz::check(iac == TelnetFilter::IAC, "an answer starts with IAC");
    fuzz::check(verb >= TelnetFilter::WILL && verb <= TelnetFilter::DONT, "an answer's verb");
  }

  // The door's output through a telnet filter at the far end is the same as the plain bytes
  // through a filter without telnet: 0xFF doubled, and nothing taken for a command.
  TelnetFilter sender(true);
  std::string sent;
  sender.append_output(sent, raw);
  const Received echoed = feed(true, sent, piece);
  const Received plain = feed(false, raw, piece);
  fuzz::check(echoed.data == plain.data, "0xFF sent comes back as 0xFF");
  fuzz::check(echoed.replies.empty(), "the door's output holds no command");
  return 0;
}
