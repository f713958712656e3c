#include "door/command_line.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "door/startup.h"

#ifndef VOCAST_VERSION_TEXT
#define VOCAST_VERSION_TEXT "unknown"
#endif

namespace door {

const char* const kDoorHelp =
    "usage: vocast N<node> [--key=value ...]\n"
    "       vocast check [N<node>] [--key=value ...]\n"
    "       vocast setup BOARD NODES [option ...]\n"
    "       vocast --help | --version\n"
    "\n"
    "  vocast N<node>   the castle door on node <node> (N0 on a single-node board), for the\n"
    "                   caller of the drop file that the node's link file names; a board\n"
    "                   starts it in the node folder while the caller is on line\n"
    "  vocast check     reads what a visit on the node would read and says what it finds,\n"
    "                   changing nothing (vocast check --help)\n"
    "  vocast setup     sets the game folder up for a board (synchronet, enigma, wwiv or\n"
    "                   socat) and NODES nodes, and prints the board's side (vocast setup --help)\n"
    "  --key=value      any setting of vocast.ini, after the node argument: --line=stdio,\n"
    "                   --ini=PATH, ... (vocast.ini(5))\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version\n"
    "\n"
    "Watch a running node with vocast-watch; see vocast(1).\n";

const char* const kCheckHelp =
    "usage: vocast check [N<node>] [--key=value ...]\n"
    "\n"
    "  Reads everything a visit on node <node> (N1 when no node is given) would read, from the\n"
    "  node folder (the current folder), and prints one line for each item with the fix for each\n"
    "  problem. It changes no file, opens no caller's line and runs no program.\n"
    "  --key=value   a setting of vocast.ini, as the board's command line would give it\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 when a visit would start, 1 when it would not, 2 for a command line it cannot\n"
    "read. See vocast(1).\n";

namespace {

bool is_help(std::string_view word) {
  return word == "-h" || word == "--help";
}

bool is_version(std::string_view word) {
  return word == "-V" || word == "--version";
}

// "--" and a name, or "-" and one letter other than N (which is a node argument: "-n" is node 0).
bool is_option_word(std::string_view word) {
  if (word.starts_with("--")) return word.size() > 2;
  return word.size() == 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])) &&
         word[1] != 'n' && word[1] != 'N';
}

CommandLine refused(std::string line, bool logged) {
  CommandLine command;
  command.action = CommandLine::Action::Refused;
  command.refusal = std::move(line);
  command.log_refusal = logged;
  return command;
}

// Why the node argument would be read as a node other than the one written, if it would.
std::optional<std::string> misread_node(const std::vector<std::string>& words) {
  std::string tail;
  for (std::size_t i = 0; i < words.size(); ++i) tail += (i ? " " : "") + words[i];
  tail = tail.substr(0, tail.find('\r'));
  const std::optional<int> node = parse_node_argument(tail);
  if (!node) return std::nullopt;  // the usage note

  // The word that holds the first N (the board's rule upper-cases the tail first).
  std::size_t at = 0;
  for (const std::string& word : words) {
    const std::size_t n = word.find_first_of("Nn");
    if (n != std::string::npos) {
      if (word.starts_with("--"))
        return "the first N of the command line is in the option \"" + word +
               "\", so the node would be read from it (node " + std::to_string(*node) +
               "): put the node argument first, as in vocast N1 " + word;
      at += n;
      break;
    }
    at += word.size() + 1;
  }

  // What is written after the N: blanks, a sign and digits.
  std::size_t i = at + 1;
  while (i < tail.size() && tail[i] == ' ') ++i;
  const bool negative = i < tail.size() && tail[i] == '-';
  if (i < tail.size() && (tail[i] == '-' || tail[i] == '+')) ++i;
  const std::size_t digits_from = i;
  while (i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i]))) ++i;
  if (i == digits_from) return std::nullopt;  // no number: the board's rule gives node 0
  std::string written = tail.substr(digits_from, i - digits_from);
  written.erase(0, std::min(written.find_first_not_of('0'), written.size() - 1));
  if (!negative && *node >= 0 && written == std::to_string(*node)) return std::nullopt;
  return "the node argument \"" + tail.substr(at, i - at) + "\" names node " +
         (negative ? "-" + written
                   : written + ", which would run as node " + std::to_string(*node)) +
         ": node numbers are 0 to 99, written right after the N (N0 to N99)";
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& words) {
  CommandLine command;
  for (const std::string& word : words)
    if (is_help(word)) {
      command.action = CommandLine::Action::Help;
      return command;
    }
  for (const std::string& word : words)
    if (is_version(word)) {
      command.action = CommandLine::Action::Version;
      return command;
    }
  for (const std::string& word : words) {
    // A setting given as an option is the settings' to read (and to name when it is wrong).
    if (is_option_word(word) && !(word.starts_with("--") && word.find('=') != std::string::npos))
      return refused("vocast: unknown option \"" + word + "\" (vocast --help lists the options)",
                     false);
  }
  if (const std::optional<std::string> why = misread_node(words))
    return refused("vocast: " + *why, true);
  return command;
}

bool asks_for_help(const std::vector<std::string>& words) {
  for (const std::string& word : words)
    if (is_help(word)) return true;
  return false;
}

std::string version_line(const char* program) {
  return std::string(program) + " " + VOCAST_VERSION_TEXT;
}

}  // namespace door
