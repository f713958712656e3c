#include "term/screen_file.h"

#include <vector>

#include "host/record_file.h"
#include "term/key_input.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace term {

namespace {

// A DOS end-of-file mark: the file ends there, whatever follows it.
constexpr char kEndOfFile = 26;

// The lines to show: those before an end-of-file mark, and the text before the mark on its own
// line when there is any.
std::vector<std::string> screen_lines(std::vector<std::string> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t mark = lines[i].find(kEndOfFile);
    if (mark == std::string::npos) continue;
    lines[i].resize(mark);
    lines.resize(lines[i].empty() ? i : i + 1);
    break;
  }
  return lines;
}

// Whether the line ends in a backtick that starts no colour code. Sent with the line end after
// it, that backtick would take the carriage return as its code character.
bool ends_in_lone_backtick(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '`') continue;
    if (i + 1 == line.size()) return true;
    ++i;
  }
  return false;
}

}  // namespace

void show_screen_file(const std::string& name) {
  // The whole file is read (and closed) before anything is shown, so no wait or tick falls
  // inside the file operation.
  const std::vector<std::string> lines =
      screen_lines(host::read_text_lines(visit_calls().data_dir() + name, host::kScreenTextBytes));
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '*') {
      put_text(CRLF);
      press_any_key();
      draw_status_bar();
      continue;
    }
    const std::size_t shown = ends_in_lone_backtick(line) ? line.size() - 1 : line.size();
    put_text(line.substr(0, shown) + CRLF);
    visit_calls().hang_up_if_carrier_lost();
  }
}

}  // namespace term
