#include "term/screen_file.h"

#include <map>
#include <string_view>

#include "host/record_file.h"
#include "term/key_input.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace term {

namespace {

// A DOS end-of-file mark: the file ends there, whatever follows it.
constexpr char kEndOfFile = 26;

// The text to show: what stands before an end-of-file mark.
std::string_view shown_text(std::string_view text) {
  return text.substr(0, text.find(kEndOfFile));
}

// Whether the line ends in a backtick that starts no colour code. Sent with the line end after
// it, that backtick would take the carriage return as its code character.
bool ends_in_lone_backtick(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '`') continue;
    if (i + 1 == line.size()) return true;
    ++i;
  }
  return false;
}

// The screens read in this visit, by the path they were read from. A location is drawn again
// after every choice made there (the bank after each deposit): no node writes a screen while
// it is played, so each is read once a visit, and an edit shows from the next visit on.
std::map<std::string, std::string>& screens_read() {
  static std::map<std::string, std::string> read;
  return read;
}

const std::string& screen_text(const std::string& path) {
  std::map<std::string, std::string>& read = screens_read();
  const auto known = read.find(path);
  if (known != read.end()) return known->second;
  // Nothing changes a screen while visits run: it is read to the length its open found.
  return read
      .emplace(path, host::read_text_file(path, host::kScreenTextBytes, host::Extent::OpenLength))
      .first->second;
}

}  // namespace

void forget_screens() {
  screens_read().clear();
}

void show_screen_file(const std::string& name) {
  // The whole file is read (and closed) before anything is shown, so no wait or tick falls
  // inside the file operation.
  const std::string& text = screen_text(visit_calls().data_dir() + name);
  std::string_view lines = shown_text(text);
  std::string shown;  // a line and its end, put out together
  shown.reserve(256);
  std::string_view line;
  while (host::take_text_line(lines, line)) {
    if (!line.empty() && line[0] == '*') {
      put_text(CRLF);
      press_any_key();
      draw_status_bar();
      continue;
    }
    shown.assign(line.substr(0, ends_in_lone_backtick(line) ? line.size() - 1 : line.size()));
    shown += CRLF;
    put_text(shown);
    visit_calls().hang_up_if_carrier_lost();
  }
}

}  // namespace term
