// vocast.ini and the options after the node argument: any bytes give settings the door can use,
// or the door's own run-time error with every good setting still in force. The first byte picks
// the node; the rest is the settings file, then a NUL, then the command-line tail.
#include "door/settings.h"
#include "fuzz_common.h"
#include "line/line_choice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  const int node = data[0] % 4;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  fuzz::write_file("vocast.ini", rest.substr(0, nul));
  const std::string tail =
      "N" + std::to_string(node) +
      (nul == std::string_view::npos ? "" : " " + std::string(rest.substr(nul + 1)));
  door::host_settings() = door::HostSettings{};
  line::line_choice() = line::LineChoice{};
  fuzz::run([&] { door::read_host_settings(node, tail); });

  const door::HostSettings& s = door::host_settings();
  const line::LineChoice& line = line::line_choice();
  fuzz::check(line.tcp_port >= 0 && line.tcp_port <= 65535, "a TCP port number");
  for (const auto& [port, device] : line.tty_devices) {
    fuzz::check(port >= 1, "a serial port from 1");
    fuzz::check(!device.empty(), "a serial device named");
  }
  for (const auto& [letter, folder] : s.drives) {
    fuzz::check(letter >= 'A' && letter <= 'Z', "a drive letter");
    fuzz::check(!folder.empty(), "a drive's folder named");
  }
  fuzz::check(!line.tcp_host.empty(), "a TCP host");
  return 0;
}
