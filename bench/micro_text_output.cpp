// put_text on colour-coded text in local mode: the conversion of the codes and the local ANSI
// display onto the console model. Linear growth means the 64 KiB run costs about 16 times the
// 4 KiB run; the copy of the same bytes is the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "door/visit.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "term/local_display.h"
#include "term/text_output.h"

namespace {

// Screen-file-like text: short coloured words, cursor positions and line ends.
std::string coloured_text(std::size_t size) {
  static const char* kPieces[] = {"`2The ",     "`%castle ", "`4gate ", "`0is ",
                                  "`#open",     "\r\n",      "`8- ",    "`!Royal bank ",
                                  "\x1b[12;5H", "`7[`@R`7]", "\r\n"};
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += kPieces[i % std::size(kPieces)];
  text.resize(size);
  return text;
}

void local_mode() {
  door::install_visit_calls();
  line::serial_reset();
  line::line_settings().com_port = 0;
  sysop::console().reset();
  term::ansi_state() = term::AnsiState{};
}

void BM_PutText(benchmark::State& state) {
  local_mode();
  const std::string text = coloured_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    term::put_text(text);
    benchmark::DoNotOptimize(sysop::console().cell(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PutText)->Arg(4 << 10)->Arg(64 << 10);

void BM_CopyBaseline(benchmark::State& state) {
  const std::string text = coloured_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyBaseline)->Arg(4 << 10)->Arg(64 << 10);

}  // namespace
