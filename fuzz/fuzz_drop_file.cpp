// The link file and the drop file it describes, written into a temporary folder: any contents
// give settings the line can take, or the door's own run-time error. The first byte picks the
// drop file's name (which decides how names are read); the rest is the link file after its first
// line, then a NUL, then the drop file.
#include <array>

#include "door/drop_file.h"
#include "fuzz_common.h"

namespace {

constexpr std::array<const char*, 4> kDropFiles = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF",
                                                   "CHAIN.TXT"};

bool fossil_speed(long baud) {
  for (long speed : {0L, 300L, 1200L, 2400L, 4800L, 9600L, 19200L, 38400L})
    if (baud == speed) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  const char* drop_name = kDropFiles[data[0] % kDropFiles.size()];
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view link = rest.substr(0, nul);
  const std::string_view drop = nul == std::string_view::npos ? "" : rest.substr(nul + 1);
  std::filesystem::remove("LINKTO.BBS");
  for (const char* name : kDropFiles) std::filesystem::remove(name);
  fuzz::write_file("LINKTO.BBS", std::string(drop_name) + "\r\n" + std::string(link));
  if (nul != std::string_view::npos) fuzz::write_file(drop_name, drop);

  if (!fuzz::run([] { door::read_link_and_drop_files(); })) return 0;
  const door::Visit& v = door::visit();
  const line::LineSettings& line = line::line_settings();
  fuzz::check(line.data_bits == 7 || line.data_bits == 8, "7 or 8 data bits");
  fuzz::check(line.parity >= 0 && line.parity <= 2, "parity none, odd or even");
  fuzz::check(door::time_left().seconds == 30, "the first TimeLeft has 30 seconds");
  if (line.use_fossil == 1) fuzz::check(fossil_speed(line.baud), "a FOSSIL speed");
  fuzz::check(v.RealName.empty() || (v.RealName.front() != ' ' && v.RealName.back() != ' '),
              "RealName without outer blanks");
  return 0;
}
