#include "door/drop_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "door/ends.h"
#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "line/line_choice.h"
#include "line/serial.h"
#include "sysop/console.h"

namespace door {
namespace {

constexpr std::size_t kLinkLines = 12;

// Where a value stands in the drop file.
struct Position {
  long long line = 0;
  long long column = 0;
  long long length = 0;
};

long long number(std::string_view text) {
  return gamedata::nearest_whole(gamedata::text_value(text));
}

// `count` characters from `from` (counted from 0), fewer or none at the end of the text.
std::string_view chars(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

// A number that has to fit the field it goes into (16 bits for the line settings, 32 for the
// speed); a larger one is a run-time error rather than a wrapped value.
long long fitting(long long value, long long low, long long high, const std::string& file,
                  std::size_t line) {
  if (value < low || value > high)
    host::raise_runtime_error(file + " line " + std::to_string(line) + ": the number " +
                                  std::to_string(value) + " is out of range",
                              host::full_host_path(file), 0);
  return value;
}

int small_number(std::string_view text, const std::string& file, std::size_t line) {
  return static_cast<int>(fitting(number(text), SHRT_MIN, SHRT_MAX, file, line));
}

// A position line: the line number in characters 1 and 2, the first column in 4 and 5, the
// length in 7 and 8.
Position position(std::string_view text) {
  return {number(chars(text, 0, 2)), number(chars(text, 3, 2)), number(chars(text, 6, 2))};
}

DropFileFacts& facts() {
  static DropFileFacts state;
  return state;
}

// The newest of `found` (a path and its status each), the others into `others`.
std::string newest_of(std::vector<std::pair<std::string, struct stat>>& found,
                      std::vector<std::string>& others) {
  std::size_t newest = 0;
  for (std::size_t i = 1; i < found.size(); ++i) {
    const timespec& a = found[i].second.st_mtim;
    const timespec& b = found[newest].second.st_mtim;
    if (a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec)) newest = i;
  }
  for (std::size_t i = 0; i < found.size(); ++i)
    if (i != newest) others.push_back(found[i].first);
  return found[newest].first;
}

// The file to read for the drop file `named` when its name is none of the spellings
// drop_file_to_read looks at: the one host_path finds, or, when its folder holds several names
// that differ only in letter case, the newest of them.
std::string drop_file_in_folder(const std::string& named, std::vector<std::string>& others) {
  namespace fs = std::filesystem;
  std::string path;
  try {
    path = host::host_path(named);
  } catch (const host::RuntimeError&) {
    return named;  // the reading names the cause
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return named;
  const fs::path file(path);
  const std::string folded = host::ascii_upper(file.filename().string());
  std::error_code error;
  fs::directory_iterator entries(file.parent_path().empty() ? fs::path(".") : file.parent_path(),
                                 error);
  if (error) return path;
  std::vector<std::pair<std::string, struct stat>> found;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    struct stat each;
    if (host::ascii_upper(name) != folded || stat(entry.path().c_str(), &each) != 0 ||
        !S_ISREG(each.st_mode))
      continue;
    found.emplace_back((file.parent_path() / name).string(), each);
  }
  if (found.size() < 2) return path;
  return newest_of(found, others);
}

// The file to read for the drop file `named`. A board writes its drop file for each call under
// one name, in upper case or (with a setting of its own) all in lower case, so a stale copy from
// before a change of that setting can stand beside the fresh one: of the name as the link file
// spells it, in upper case and in lower case, every one that is a file is looked at (one status
// each; no listing of the folder, which may hold the files of every node), and the newest is
// read; the others go into `others`. Only when none of the three is there is the name looked up
// in its folder without regard to letter case (drop_file_in_folder). `exact` tells whether the
// path returned is a host path of a file found so.
std::string drop_file_to_read(const std::string& named, std::vector<std::string>& others,
                              bool& exact) {
  others.clear();
  exact = false;
  std::string spelled;
  try {
    spelled = host::spelled_path(named);
  } catch (const host::RuntimeError&) {
    return named;  // the reading names the cause
  }
  const std::size_t slash = spelled.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : spelled.substr(0, slash + 1);
  const std::string name = spelled.substr(folder.size());
  std::vector<std::pair<std::string, struct stat>> found;
  for (const std::string& each : {name, host::ascii_upper(name), host::ascii_lower(name)}) {
    const std::string path = folder + each;
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == path; }))
      continue;
    struct stat st;
    if (name.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // On a file system that ignores letter case the spellings are one file.
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) {
          return f.second.st_dev == st.st_dev && f.second.st_ino == st.st_ino;
        }))
      continue;
    found.emplace_back(path, st);
  }
  if (found.empty()) return drop_file_in_folder(named, others);
  exact = true;
  if (found.size() == 1) return found.front().first;
  return newest_of(found, others);
}

// The node number on the drop file's node line: digits alone, with blanks around them; nothing
// when the line is missing or holds anything else.
std::optional<int> node_on_line(const std::vector<std::string>& lines, int line) {
  if (line < 1 || static_cast<std::size_t>(line) > lines.size()) return std::nullopt;
  std::string_view text = lines[static_cast<std::size_t>(line - 1)];
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const std::optional<long> node = host::digits_number(text, 5);
  if (!node) return std::nullopt;
  return static_cast<int>(*node);
}

// The board's drop file, read once, when its first field is asked for; the other fields come
// from the lines read then.
class DropFile {
 public:
  explicit DropFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Every line, once the file has been read.
  const std::vector<std::string>& lines() {
    if (!lines_)
      lines_ = host::read_text_lines(path_, host::kSmallTextBytes, host::Extent::OpenLength);
    return *lines_;
  }

  // Line `number` (from 1). A number below 1 gives an empty text (the file is read all the same,
  // so that a file that cannot be read says so at the first field).
  std::string line(long long number) {
    if (!lines_)
      lines_ = host::read_text_lines(path_, host::kSmallTextBytes, host::Extent::OpenLength);
    if (number < 1) return {};
    if (static_cast<unsigned long long>(number) > lines_->size())
      host::raise_runtime_error(path_ + ": no line " + std::to_string(number) + " (the file has " +
                                    std::to_string(lines_->size()) + " lines)",
                                host::full_host_path(path_), 0);
    return (*lines_)[static_cast<std::size_t>(number - 1)];
  }

  // The field at `where`. `link_line` names the position's line of the link file in the message
  // of a position that cannot be used.
  std::string field(const Position& where, const std::string& link_file, int link_line) {
    if (where.column < 1 || where.length < 0)
      host::raise_runtime_error(link_file + " line " + std::to_string(link_line) +
                                    ": the first column must be 1 or more and the length 0 or more",
                                host::full_host_path(link_file), 0);
    const std::string text = line(where.line);
    return std::string(chars(text, static_cast<std::size_t>(where.column - 1),
                             static_cast<std::size_t>(where.length)));
  }

 private:
  std::string path_;
  std::optional<std::vector<std::string>> lines_;
};

}  // namespace

const DropFileFacts& drop_file_facts() {
  return facts();
}

namespace {

// How a format is told from the drop file's path as the link file writes it, in letter case
// of its own.
enum class NameRule {
  Door32,     // the file's name is DOOR32.SYS, or DOOR32 and more before .SYS (door32-1.sys)
  Is,         // the file's name is the format's name
  PathHolds,  // the path holds the format's name anywhere, as the link file writes it
};

struct KnownFormat {
  DropFormat format;
  NameRule rule;
};

// Tried in order: the first that fits is the drop file's format.
constexpr KnownFormat kDropFormats[] = {
    {{"DOOR32.SYS", 11, true, false}, NameRule::Door32},
    {{"DOOR.SYS", 4, false, false}, NameRule::Is},
    {{"CHAIN.TXT", 0, false, false}, NameRule::Is},
    {{"DORINFO", 0, false, true}, NameRule::PathHolds},
};

bool fits(const KnownFormat& known, const std::string& upper_path, const std::string& upper_name) {
  switch (known.rule) {
    case NameRule::Door32:
      return upper_name.starts_with("DOOR32") && upper_name.ends_with(".SYS");
    case NameRule::Is:
      return upper_name == known.format.name;
    case NameRule::PathHolds:
      return upper_path.find(known.format.name) != std::string::npos;
  }
  return false;
}

}  // namespace

const DropFormat* drop_format_of(std::string_view path) {
  const std::string upper_path = host::ascii_upper(std::string(path));
  const std::string upper_name = host::ascii_upper(std::filesystem::path(path).filename().string());
  for (const KnownFormat& known : kDropFormats)
    if (fits(known, upper_path, upper_name)) return &known.format;
  return nullptr;
}

std::string link_file_name(int node) {
  return node == 0 ? "LINKTO.BBS" : "LINKTO." + std::to_string(node);
}

long fossil_speed(long baud) {
  if (baud > 19200) return 38400;
  if (baud > 9600) return 19200;
  if (baud > 4800) return 9600;
  if (baud > 2400) return 4800;
  if (baud > 1200) return 2400;
  if (baud > 300) return 1200;
  if (baud > 0) return 300;
  return 0;
}

namespace {

// What puts an error of the link file or the drop file right.
std::string link_or_drop_fix(const host::RuntimeError& error, const std::string& link_file) {
  constexpr const char* kSee = " (see vocast(1), LINK FILES)";
  if (error.file == host::full_host_path(link_file)) {
    if (error.os_error == ENOENT)
      return "write " + link_file +
             " in the node folder: line 1 names the board's drop file, lines 2 to 12 say where "
             "its values stand; copy one from the examples" +
             kSee;
    if (error.os_error == 0)
      return "give the link file its 12 lines as they are meant" + std::string(kSee);
  } else if (!error.file.empty()) {
    if (error.os_error == ENOENT)
      return "put the path the board writes its drop file to on line 1 of " + link_file;
    if (error.os_error == 0)
      return "the positions on lines 2 to 6 of " + link_file +
             " must match the layout of the board's drop file" + kSee;
  }
  return {};
}

void read_both_files() {
  Visit& v = visit();
  line::LineSettings& line = line::line_settings();
  const std::string link_file = link_file_name(v.NodeNumber);

  std::vector<std::string> link =
      host::read_text_lines(link_file, host::kSmallTextBytes, host::Extent::OpenLength);
  if (link.size() < kLinkLines)
    host::raise_runtime_error(
        link_file + " has " + std::to_string(link.size()) + " lines; a link file needs 12",
        host::full_host_path(link_file), 0);
  line.use_fossil = small_number(link[11], link_file, 12);
  line.close_at_exit = small_number(link[10], link_file, 11);
  line.flow_control = small_number(link[8], link_file, 9);

  const Position name_at = position(link[1]);
  const Position port_at = position(link[2]);
  const Position time_at = position(link[3]);
  const Position speed_at = position(link[5]);
  std::string format = link[6];
  for (char& c : format)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string_view parity = chars(format, 0, 1);
  line.parity = parity == "E" ? 2 : parity == "O" ? 1 : 0;
  line.data_bits = chars(format, 1, 1) == "7" ? 7 : 8;
  line.stop_bits = small_number(chars(format, 2, 1), link_file, 7);
  line.irq = small_number(link[7], link_file, 8);

  host::check_path_bytes(link[0], link_file + " line 1 (the drop file)",
                         "write the drop file's path alone on the line, as plain text", link_file);
  DropFileFacts& found = facts();
  found = DropFileFacts{};
  found.named = link[0];
  bool exact = false;
  DropFile drop(drop_file_to_read(link[0], found.other_cases, exact));
  const std::string& drop_file = drop.path();
  v.RealName = drop.field(name_at, link_file, 2);
  found.opened = exact ? host::absolute_path(drop_file) : host::full_host_path(drop_file);
  // The format is the link file's word, as written.
  const DropFormat* drop_format = drop_format_of(link[0]);
  if (drop_format && drop_format->last_name_follows) {
    // The last name stands on the line after the first name's.
    long long last_name_line = (name_at.line < 1 ? 0 : name_at.line) + 1;
    v.RealName += ' ';
    v.RealName += host::trim_spaces(drop.line(last_name_line));
  }

  const std::string port = drop.field(port_at, link_file, 3);
  line.com_port = static_cast<int>(
      fitting(number(port), SHRT_MIN, SHRT_MAX, drop_file, static_cast<std::size_t>(port_at.line)));

  if (time_at.line > 0 && time_at.column > 0 && time_at.length > 0) {
    const std::string minutes = drop.field(time_at, link_file, 4);
    time_left().minutes = static_cast<int>(fitting(number(minutes), INT_MIN, INT_MAX, drop_file,
                                                   static_cast<std::size_t>(time_at.line)));
  } else {
    time_left().minutes = 15;
  }
  time_left().seconds = 30;

  const std::string speed = drop.field(speed_at, link_file, 6);
  line.baud = static_cast<long>(fitting(number(speed), INT32_MIN, INT32_MAX, drop_file,
                                        static_cast<std::size_t>(speed_at.line)));
  found.speed = line.baud;
  if (number(link[9]) == 1 && line.use_fossil == 0) line.baud = 0;
  if (line.use_fossil == 1) line.baud = fossil_speed(line.baud);

  v.RealName = host::trim_spaces(v.RealName);

  // A drop file that says it is another node's is never played: its caller is someone else (a
  // link file copied from another node's and not edited names that node's drop file).
  found.node_line = drop_format ? drop_format->node_line : 0;
  found.node = node_on_line(drop.lines(), found.node_line);
  if (v.NodeNumber > 0 && found.node && *found.node > 0 && *found.node != v.NodeNumber) {
    const std::string own = std::to_string(v.NodeNumber);
    const std::string other = std::to_string(*found.node);
    v.RealName.clear();  // that caller is not this node's: the node log must not name them
    host::RuntimeError error(found.opened + " is node " + other + "'s drop file (its line " +
                                 std::to_string(found.node_line) + " says node " + other +
                                 "), not node " + own + "'s: its caller is node " + other +
                                 "'s, so node " + own + " does not play it",
                             found.opened, 0);
    error.fix = "put the path the board writes node " + own + "'s drop file to on line 1 of " +
                link_file + " (a link file copied from node " + other +
                "'s still names that node's drop file)";
    throw error;
  }
}

}  // namespace

void read_link_and_drop_files() {
  const std::string link_file = link_file_name(visit().NodeNumber);
  host::with_fix(read_both_files, [&](const host::RuntimeError& error) {
    return link_or_drop_fix(error, link_file);
  });
}

void read_drop_file() {
  read_link_and_drop_files();
  line::LineSettings& line = line::line_settings();
  const int drop_port = line.com_port;
  const bool wanted = drop_port > 0 || line::line_chosen_by_settings();
  line::serial_open(line.com_port, line.irq, line.data_bits, line.parity, line.stop_bits, line.baud,
                    line.flow_control, line.use_fossil);
  // The node log's start line names the line; one that did not open says which and why.
  const bool opened = !wanted || line::serial_line() != nullptr;
  std::string problem = line::line_open_problem();
  if (problem.empty()) problem = line::line_description(drop_port);
  const DropFileFacts& found = facts();
  if (!found.other_cases.empty()) {
    std::string others;
    for (const std::string& other : found.other_cases)
      others += (others.empty() ? "" : ", ") + host::full_host_path(other);
    add_to_start("drop file: " + found.opened + ", the newer of it and " + others +
                 ", whose names differ only in letter case");
  }
  if (!wanted)
    add_to_start("line: none, a local log-on (port 0)");
  else if (opened)
    add_to_start("line: " + line::line_description(drop_port));
  else
    add_to_start("line: did not open: " + problem +
                 (line.use_fossil == 1 ? std::string()
                                       : " (line 12 of " + link_file_name(visit().NodeNumber) +
                                             " is not 1: the visit ends at its first carrier "
                                             "test)"));
  if (line.com_port > 0 && line.use_fossil == 1 && line.irq != line::kLineOpened) {
    static constexpr std::string_view kMessage = " SYSOP: Fossil was not initialized correctly.";
    sysop::console().write_text(kMessage);
    sysop::console().write_char('\r');  // the console's line end
    sysop::console().present();
    // With no terminal drawing the console the sysop would not see the message; stderr gets it
    // too when it is a terminal that is not the caller's line.
    if (!isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && !line::caller_on_stdio()) {
      std::string text = std::string(kMessage) + "\n";
      ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
      (void)ignored;
    }
    note_end(EndCause::LineNotOpened, problem);
    end_program();
  }
}

}  // namespace door
