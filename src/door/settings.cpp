// vocast.ini and the options after the node argument.
//
//   # a comment
//   [all]                  settings for every node (also the lines before any section)
//   line = auto            auto | socket | stdio | tty | tcp
//   telnet = off           on | off
//   charset = cp437        cp437 | utf8
//   erase = both           8 | 127 | both: the caller's keys that erase (Backspace, Delete)
//   time_source = timeleft timeleft | drop (the drop file's time at every start)
//   drop_time = minutes    minutes | seconds: what the drop file's time is counted in
//   max_minutes = 0        the most minutes a visit is given (0: what the board gives)
//   tty1 = /dev/ttyUSB0    the serial device for port 1 (else /dev/ttyS0; port 2 /dev/ttyS1 ...)
//   tcp_host = 127.0.0.1   where a TCP line connects
//   tcp_port = 5000
//   drive_C = /srv/game    the folder that DOS drive C: stands for
//   watch_socket = PATH
//   event = PATH           the daily maintenance program
//   log = vocast.log       the node log: a path, or off
//   syslog = off           on: the node log's lines go to syslog too
//   [node 3]               settings for node 3 only; they win over [all]
//
// On the command line, after the node argument: --KEY=VALUE for any key above, --tcp=PORT (a TCP
// line to that port) and --ini=PATH (another settings file in place of vocast.ini).
#include "door/settings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "line/line_choice.h"

namespace door {

namespace {

struct Setting {
  std::string key;
  std::string value;
  std::string where;  // for messages: "vocast.ini line 4" or "option --line=x"
};

std::string trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

[[noreturn]] void malformed(const Setting& s, const std::string& why) {
  host::raise_runtime_error(s.where + ": " + why);
}

std::optional<long> whole_number(const std::string& text) {
  return host::digits_number(text, 9);
}

bool on_off(const Setting& s) {
  if (const std::optional<bool> yes = host::on_off_word(s.value)) return *yes;
  malformed(s, "\"" + s.key + "\" must be on or off, not \"" + s.value + "\"");
}

// Everything the settings set: the door's own, and the choice of the caller's line, which the
// line keeps.
struct ReadSettings {
  HostSettings host;
  line::LineChoice caller_line;
};

void apply(ReadSettings& settings, const Setting& s) {
  const std::string key = host::ascii_lower(s.key);
  const std::string value = host::ascii_lower(s.value);
  // The caller's line reads its own settings.
  const line::LineSettingRead line_setting =
      line::read_line_setting(settings.caller_line, key, s.key, s.value);
  if (line_setting.problem) malformed(s, *line_setting.problem);
  if (line_setting.taken) return;
  if (key == "drop_time") {
    if (value == "minutes") {
      settings.host.drop_time = DropTimeUnit::Minutes;
    } else if (value == "seconds") {
      settings.host.drop_time = DropTimeUnit::Seconds;
    } else {
      malformed(s, "\"drop_time\" must be minutes or seconds, not \"" + s.value + "\"");
    }
  } else if (key == "max_minutes") {
    auto minutes = whole_number(s.value);
    if (!minutes || *minutes > 100000)
      malformed(s, "\"max_minutes\" must be a number of minutes from 0 (no cap) to 100000, not \"" +
                       s.value + "\"");
    settings.host.max_minutes = static_cast<int>(*minutes);
  } else if (key.size() == 7 && key.starts_with("drive_") &&
             std::isalpha(static_cast<unsigned char>(key[6]))) {
    if (s.value.empty()) malformed(s, "\"" + s.key + "\" needs a folder");
    settings.host.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(key[6])))] =
        s.value;
  } else if (key == "time_source") {
    if (value == "timeleft") {
      settings.host.time_source = TimeSource::TimeLeft;
    } else if (value == "drop") {
      settings.host.time_source = TimeSource::Drop;
    } else {
      malformed(s, "\"time_source\" must be timeleft or drop, not \"" + s.value + "\"");
    }
  } else if (key == "watch_socket") {
    settings.host.watch_socket = s.value;
  } else if (key == "event") {
    settings.host.event_program = s.value;
  } else if (key == "log") {
    if (s.value.empty()) malformed(s, "\"log\" needs a file, or off");
    settings.host.log_file = value == "off" ? std::string() : s.value;
  } else if (key == "syslog") {
    settings.host.syslog = on_off(s);
  } else {
    malformed(s, "unknown setting \"" + s.key + "\"");
  }
}

// Runs `step`; a malformed setting is noted and the rest goes on, so that every good setting
// (above all the choice of the line) holds when the error is reported.
using ErrorNote = std::function<void(const host::RuntimeError&)>;
void checked(const ErrorNote& note, const std::function<void()>& step) {
  try {
    step();
  } catch (const host::RuntimeError& error) {
    note(error);
  }
}

// The settings of the file that apply to `node`: those for every node first, then the node's.
std::vector<Setting> read_file(const std::string& path, int node, const ErrorNote& note) {
  std::vector<Setting> all, own;
  int number = 0;
  enum class Section { All, Own, Other } section = Section::All;
  for (const std::string& text :
       host::read_text_lines(path, host::kSmallTextBytes, host::Extent::OpenLength)) {
    ++number;
    checked(note, [&] {
      const std::string where = path + " line " + std::to_string(number);
      const std::string line = trim(text);
      if (line.empty() || line[0] == '#' || line[0] == ';') return;
      if (line[0] == '[') {
        const Setting header{"", line, where};
        section = Section::Other;  // the lines under a broken header are for nobody
        if (line.back() != ']') malformed(header, "a section header ends with ]");
        const std::string inside =
            host::ascii_lower(trim(std::string_view(line).substr(1, line.size() - 2)));
        const std::vector<std::string_view> words = host::text_words(inside);
        const std::string word(words.size() > 0 ? words[0] : std::string_view());
        const std::string number_text(words.size() > 1 ? words[1] : std::string_view());
        const std::string rest(words.size() > 2 ? words[2] : std::string_view());
        if (word == "all" && number_text.empty()) {
          section = Section::All;
          return;
        }
        auto n = number_text.starts_with('-') ? whole_number(number_text.substr(1))
                                              : whole_number(number_text);
        if (word != "node" || !n || !rest.empty())
          malformed(header, "sections are [all] and [node N], not " + line);
        const long section_node = number_text.starts_with('-') ? -*n : *n;
        section = section_node == node ? Section::Own : Section::Other;
        return;
      }
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos || trim(std::string_view(line).substr(0, eq)).empty())
        malformed(Setting{"", line, where}, "a setting is written key = value, not " + line);
      Setting s{trim(std::string_view(line).substr(0, eq)),
                trim(std::string_view(line).substr(eq + 1)), where};
      // Every line is checked, whichever node it is for, so that a mistake shows on any node.
      ReadSettings check;
      apply(check, s);
      if (section == Section::All) all.push_back(std::move(s));
      if (section == Section::Own) own.push_back(std::move(s));
    });
  }
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

// The words of the tail after the node argument (the word holding the first N) that are options.
std::vector<Setting> read_options(const std::string& tail, const ErrorNote& note) {
  std::vector<Setting> options;
  bool after_node = false;
  for (const std::string_view text :
       host::text_words(std::string_view(tail).substr(0, tail.find('\r')))) {
    const std::string word(text);
    if (!after_node) {
      after_node = word.find_first_of("Nn") != std::string::npos;
      continue;
    }
    if (!word.starts_with("--")) continue;  // other words of the board's command line
    const std::size_t eq = word.find('=');
    const Setting s{eq == std::string::npos ? word.substr(2) : word.substr(2, eq - 2),
                    eq == std::string::npos ? std::string() : word.substr(eq + 1),
                    "option " + word};
    checked(note, [&] {
      if (eq == std::string::npos || s.key.empty()) malformed(s, "options are written --key=value");
      options.push_back(s);
    });
  }
  return options;
}

}  // namespace

HostSettings& host_settings() {
  static HostSettings settings;
  return settings;
}

void read_host_settings(int node, const std::string& tail) {
  std::optional<host::RuntimeError> first_error;
  const ErrorNote note = [&](const host::RuntimeError& error) {
    if (first_error) return;
    first_error = error;
    if (first_error->fix.empty())
      first_error->fix = "correct it: vocast.ini(5) lists the settings and their values";
  };
  const std::vector<Setting> options = read_options(tail, note);
  std::string path = "vocast.ini";
  bool named = false;
  for (const Setting& s : options) {
    if (host::ascii_lower(s.key) == "ini") {
      path = s.value;
      named = true;
    }
  }
  std::vector<Setting> found;
  std::error_code missing;
  const bool file_read = std::filesystem::exists(path, missing);
  if (file_read) {
    // Not a plain file (a FIFO, a device) or too large for settings: reported as any mistake.
    checked(note, [&] {
      found = read_file(path, node, [&](const host::RuntimeError& error) {
        host::RuntimeError in_file = error;
        std::error_code ignored;
        if (in_file.file.empty()) in_file.file = std::filesystem::absolute(path, ignored).string();
        note(in_file);
      });
    });
  } else if (named) {
    note(host::RuntimeError("the settings file " + path + " cannot be read"));
  }
  for (const Setting& s : options)
    if (host::ascii_lower(s.key) != "ini") found.push_back(s);
  ReadSettings settings;
  for (const Setting& s : found) checked(note, [&] { apply(settings, s); });

  if (file_read) settings.host.file = path;
  host_settings() = settings.host;
  line::line_choice() = settings.caller_line;
  host::clear_drives();
  for (const auto& [letter, folder] : settings.host.drives) host::set_drive(letter, folder);
  if (first_error) throw *first_error;
}

}  // namespace door
