// The TimeLeft file: any bytes give the caller's time less the two seconds, or the door's own
// run-time error; the time written back at the end reads as the same time again.
#include "door/time_limit.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  fuzz::write_file("TimeLeft.0", fuzz::as_text(data, size));
  if (!fuzz::run([] { door::read_time_left(); })) return 0;
  const door::TimeLeft read = door::time_left();

  if (!fuzz::run([] { door::write_time_left(); })) return 0;
  std::ifstream in("TimeLeft.0", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two lines, each a sign position, digits, one blank and CR LF.
  std::size_t at = 0;
  for (int line = 0; line < 2; ++line) {
    fuzz::check(at < written.size() && (written[at] == ' ' || written[at] == '-'), "a sign");
    ++at;
    const std::size_t digits = at;
    while (at < written.size() && written[at] >= '0' && written[at] <= '9') ++at;
    fuzz::check(at > digits, "digits");
    fuzz::check(written.compare(at, 3, " \r\n") == 0, "a blank and CR LF");
    at += 3;
  }
  fuzz::check(at == written.size(), "nothing more");

  if (!fuzz::run([] { door::read_time_left(); })) return 0;
  const door::TimeLeft again = door::time_left();
  const long long before = 60LL * read.minutes + read.seconds;
  const long long after = 60LL * again.minutes + again.seconds;
  fuzz::check(after == before - 2, "the same time read back, less its two seconds");
  return 0;
}
