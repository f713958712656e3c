/*
 * Prepares the current game folder so that a chosen board, or a plain socket listener, can start
 * the door on each of its nodes. The command line becomes an Options with defaults filled in, and
 * from it every wanted file is built in memory as a Planned entry. Each entry is compared with the
 * disk before the first write, so a file with other contents stops the run untouched unless
 * --force was given. After writing, the same Options produce the text for the sysop: file results,
 * folder ownership, what to enter on the board's side, and a check command. Nothing is changed in
 * the board's own configuration; those steps are printed for a person to carry out.
 */
#include "door/board_setup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "host/dos_path.h"
#include "host/fd.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "host/text.h"

namespace door {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSetupUsage =
    "usage: vocast setup BOARD NODES [--board-dir=FOLDER] [--user=NAME] [--door=PATH] [--force]\n"
    "       vocast setup socat NODES --caller=NAME... [--port=PORT] [--utf8=NODE,...]\n"
    "BOARD is synchronet, enigma, wwiv or socat; NODES is how many nodes the board has.\n"
    "Run it in the game folder. See vocast(1) and docs/boards.md.\n";

enum class Board { Synchronet, Enigma, Wwiv, Socat };

// One row of the table below. Options keeps a pointer to its row, which stays valid because the
// table has static storage.
struct BoardInfo {
  Board board;
  const char* name;   // as typed on the command line
  const char* title;  // as the board calls itself
};

// parse lower-cases the typed board name before comparing, so the second column has to be in lower
// case to be found.
constexpr BoardInfo kBoards[] = {
    {Board::Synchronet, "synchronet", "Synchronet"},
    {Board::Enigma, "enigma", "ENiGMA"},
    {Board::Wwiv, "wwiv", "WWIV"},
    {Board::Socat, "socat", "the plain listener"},
};

// Filled by parse. An empty user or board_dir at the end of parsing is replaced by the board's
// default, so later code reads them as settled values.
struct Options {
  const BoardInfo* board = nullptr;
  int nodes = 0;
  std::string board_dir;
  std::string user;
  // The port of node 1; node N listens on port + N - 1, so with 2323 node 3 gets 2325.
  int port = 2323;
  std::vector<int> utf8_nodes;
  // In node order: node N's player is at index N - 1. parse makes sure that the listener has
  // exactly one per node.
  std::vector<std::string> callers;
  std::string door;  // the program the board's scripts start; empty: this door's own file
  bool force = false;
};

// A file the set-up wants in the folder, and how it compares with what is there.
struct Planned {
  // Relative to the game folder, which is the current folder of the run.
  std::string name;
  std::string bytes;
  mode_t mode = 0644;
  bool keep_existing = false;  // a file of the main game's: never replaced
  // Stays New unless the comparison finds a file of that name already there.
  enum class State { New, Same, Differs, Kept } state = State::New;
};

// Returns 2 for a command line that cannot be used, which sets it apart from the 1 of a set-up
// that failed.
int usage_error(const std::string& why) {
  const std::string text = "vocast setup: " + why + "\n" + kSetupUsage;
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

// Tells a number from other text; the range is left to the caller, as parse does for ports and
// node counts.
std::optional<int> whole_number(std::string_view text) {
  const std::optional<long> value = host::digits_number(text, 5);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Nothing means the file could not be opened, which the comparison treats as a file still to be
// written.
std::optional<std::string> file_bytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const host::Fd file(fd);
  try {
    return host::read_to_end(fd, 0, path, host::kListTextBytes);
  } catch (const host::RuntimeError&) {
    return std::string();  // what cannot be read is compared as empty
  }
}

// Writes the file whole, through a temporary file beside it; the reason when it cannot.
std::optional<std::string> write_file(const Planned& file) {
  // The temporary lies in the same folder, so the rename below stays within one file system and
  // swaps the finished file in as a single step. A reader sees the old contents or the new ones,
  // not half of each.
  const std::string temporary = file.name + ".vocast-setup";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file.mode);
  if (fd < 0) return std::string(std::strerror(errno));
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = write(fd, file.bytes.data() + done, file.bytes.size() - done);
    // An interrupted write has written nothing and is tried again. A short write is no error
    // either: the next round goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is taken before close and unlink, since either may change errno.
      const std::string why = std::strerror(errno);
      close(fd);
      unlink(temporary.c_str());
      return why;
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is cut down by the umask and ignored if the temporary already existed.
  // Without this, a umask of 077 would leave a 0755 script at 0700, and the board's user might not
  // be able to run it.
  fchmod(fd, file.mode);
  // close can report a write error that came late, so it is tested before the rename puts the file
  // in place.
  if (close(fd) != 0 || rename(temporary.c_str(), file.name.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    return why;
  }
  return std::nullopt;
}

// A path for a shell command line, in single quotes when it needs them.
std::string shell_word(const std::string& text) {
  // Text made up of these characters alone means nothing special to a shell and stays readable
  // without quotes. An empty text must be quoted, or the word would vanish from the command line.
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789/._-+:@%") == std::string::npos)
    return text;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The link gives the full path of the running program, so the board's scripts find it from any
// folder. If it cannot be read, the bare name is left for the shell to look up in PATH.
std::string door_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("vocast") : self.string();
}

// Goes by the effective user, and gives the number as text when that user has no passwd entry.
std::string current_user() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

// Lets callers append "/..." without doubling the slash: "/sbbs//" becomes "/sbbs". A lone "/" is
// kept, as it would otherwise become an empty path.
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// --- What each board needs ---------------------------------------------------------------------

// The user the board runs its doors as, when --user does not say.
std::string default_user(Board board) {
  switch (board) {
    case Board::Synchronet:
      return "sbbs";  // User= of its systemd unit
    case Board::Wwiv:
      return "wwiv";  // its installer's user
    case Board::Enigma:
      // Installed and run by an ordinary user, in that user's home.
      return geteuid() != 0 ? current_user() : "enigma";
    case Board::Socat:
      // Someone setting up as root is not taken to mean that the door runs as root. The fixed name
      // need not exist yet; the report then says there is no such user.
      return geteuid() != 0 ? current_user() : "castle";
  }
  return {};
}

// The board's own folder, when --board-dir does not say: where its installer puts it.
std::string default_board_dir(Board board, const std::string& user) {
  switch (board) {
    case Board::Synchronet:
      return "/sbbs";
    case Board::Wwiv:
      return "/opt/wwiv";
    case Board::Enigma: {
      // Needs the user to be settled first. A user with no passwd entry is given a home below
      // /home, so enigma leads to /home/enigma/enigma-bbs.
      const passwd* entry = getpwnam(user.c_str());
      const std::string home = entry != nullptr ? entry->pw_dir : "/home/" + user;
      return without_trailing_slash(home) + "/enigma-bbs";
    }
    case Board::Socat:
      // The listener has no folder of its own; its drop files lie in the game folder.
      return {};
  }
  return {};
}

// Where the board writes node `node`'s drop file, spelt as the board spells it.
std::string drop_file_path(const Options& o, int node) {
  const std::string n = std::to_string(node);
  switch (o.board->board) {
    case Board::Synchronet:
      return o.board_dir + "/node" + n + "/DOOR32.SYS";
    case Board::Enigma:
      return o.board_dir + "/drop/node" + n + "/door32.sys";
    case Board::Wwiv:
      return o.board_dir + "/e/" + n + "/temp/door.sys";
    case Board::Socat:
      // Relative to the game folder, and it has to match the name castle-listen.sh writes, or the
      // door would look for a drop file that is not there.
      return "door32-" + n + ".sys";
  }
  return {};
}

// Builds LINKTO.<N>: the drop file's path, five positions and six fixed settings make the twelve
// lines that are read, and notes for the sysop follow. The order of those twelve lines is their
// meaning, so nothing may be put between them. Lines end in CR LF.
std::string link_file(const Options& o, int node) {
  // Name, port, minutes, (not used), speed: DOOR32.SYS, or WWIV's DOOR.SYS, whose line 19 holds
  // the minutes (its DOOR32.SYS holds seconds on line 9).
  const bool door_sys = o.board->board == Board::Wwiv;
  const char* positions[] = {door_sys ? "10 01 40" : "06 01 40", door_sys ? "01 04 02" : "02 01 05",
                             door_sys ? "19 01 05" : "09 01 05", "00 00 00",
                             door_sys ? "02 01 06" : "03 01 06"};
  std::string text = drop_file_path(o, node) + "\r\n";
  for (const char* line : positions) text += std::string(line) + "\r\n";
  for (const char* line : {"N81", "0", "0", "0", "0", "1"}) text += std::string(line) + "\r\n";
  text += "\r\n";
  text += "Only the first twelve lines above are read; these notes are not.\r\n";
  text += "Lines 2, 3, 4 and 6: drop-file line, first column, length (two digits each).\r\n";
  text += "Line 5 is not used. Line 7: parity letter, data bits, stop bits. Lines 8 to 12:\r\n";
  text += "irq, flow control, keep-speed, close at exit, and 1 to stop when the caller's\r\n";
  text += "line does not open.\r\n";
  switch (o.board->board) {
    case Board::Synchronet:
      text += "Synchronet writes DOOR32.SYS in the node's folder when a caller starts the\r\n";
      text += "door: the socket on line 2, the real name on line 6, the minutes on line 9.\r\n";
      break;
    case Board::Enigma:
      text += "ENiGMA writes door32.sys in drop/node<N>/ when a caller starts the door and\r\n";
      text += "deletes it after the run: the real name on line 6, 546 minutes on line 9.\r\n";
      break;
    case Board::Wwiv:
      text += "WWIV writes door.sys in e/<N>/temp/ at every chain run: the real name on\r\n";
      text += "line 10, the minutes on line 19 (its door32.sys gives seconds on line 9).\r\n";
      break;
    case Board::Socat:
      text += "castle-listen.sh writes door32-<N>.sys in the game folder for each caller.\r\n";
      break;
  }
  text += "Written by vocast setup; see docs/boards.md.\r\n";
  return text;
}

// Builds vocast.ini. In all four cases the time comes from the drop file; the boards differ in
// whether the line is named as stdio, and the listener adds telnet.
std::string settings_file(const Options& o) {
  std::string text;
  switch (o.board->board) {
    case Board::Synchronet:
      text =
          "# vocast.ini for Synchronet, written by vocast setup: the caller's socket is inherited\n"
          "# (the default line, auto, finds it), and the time comes from DOOR32.SYS at every\n"
          "# start, since Synchronet writes no TimeLeft file.\n"
          "[all]\n"
          "time_source = drop\n";
      break;
    case Board::Enigma:
      text =
          "# vocast.ini for ENiGMA, written by vocast setup: the caller is on standard input and\n"
          "# output (io: stdio), which the door never guesses, and the time comes from door32.sys\n"
          "# at every start (ENiGMA writes 546 minutes for every caller).\n"
          "[all]\n"
          "line = stdio\n"
          "time_source = drop\n"
          "# ENiGMA has no time limit of its own: a castle limit of yours, in minutes.\n"
          "# max_minutes = 60\n";
      break;
    case Board::Wwiv:
      text =
          "# vocast.ini for WWIV, written by vocast setup: the caller is on standard input and\n"
          "# output (Exec Mode STDIO), which the door never guesses, and the time comes from\n"
          "# door.sys line 19 (minutes) at every start.\n"
          "[all]\n"
          "line = stdio\n"
          "time_source = drop\n";
      break;
    case Board::Socat:
      text =
          "# vocast.ini for a plain listener, written by vocast setup: the caller's connection is\n"
          "# standard input and output, the caller's client speaks telnet, and the time is the\n"
          "# drop file's that castle-listen.sh writes.\n"
          "[all]\n"
          "line = stdio\n"
          "telnet = on\n"
          "time_source = drop\n";
      // Each of these nodes gets a section after [all] that sets the character set and nothing
      // else. With --utf8=2 the file ends in a [node 2] section.
      for (int node : o.utf8_nodes)
        text += "# node " + std::to_string(node) +
                " listens on a port of its own for terminals that speak UTF-8\n"
                "[node " +
                std::to_string(node) + "]\ncharset = utf8\n";
      break;
  }
  return text;
}

// Only for the two kinds that start_script_name gives a name: whatever is not WWIV gets the
// listener's script here. Folder and door go through shell_word because they may hold blanks or
// quotes.
std::string start_script(const Options& o, const std::string& folder, const std::string& door) {
  if (o.board->board == Board::Wwiv)
    return "#!/bin/sh\n"
           "# WWIV runs this chain with the instance number (castle.sh 1) from its own folder;\n"
           "# the door starts in the game folder. Written by vocast setup.\n"
           "cd " +
           shell_word(folder) + " || exit 1\nexec " + shell_word(door) + " \"N$1\"\n";
  return "#!/bin/sh\n"
         "# A door behind a plain listener (socat, inetd): writes the node's drop file for the\n"
         "# caller, then starts the door with the caller's connection on standard input and\n"
         "# output. Written by vocast setup.\n"
         "#   castle-listen.sh NODE NAME...\n"
         "cd " +
         shell_word(folder) +
         " || exit 1\n"
         "node=$1\n"
         "shift\n"
         "printf '%s\\r\\n' 2 0 38400 'Castle listener' 1 \"$*\" \"$*\" 10 60 1 \"$node\" "
         ">\"door32-$node.sys\" ||\n"
         "  { echo \"castle-listen.sh: cannot write door32-$node.sys in $(pwd)\" >&2; exit 1; }\n"
         "exec " +
         shell_word(door) + " \"N$node\"\n";
}

// Null means that no script is written, because the board's own entry starts the door directly.
const char* start_script_name(Board board) {
  switch (board) {
    case Board::Wwiv:
      return "castle.sh";
    case Board::Socat:
      return "castle-listen.sh";
    default:
      return nullptr;
  }
}

// --- The board's side ---------------------------------------------------------------------------

std::string synchronet_side(const Options& o, const std::string& folder, const std::string& door) {
  // Synchronet puts the node number in place of %#, so node 3 starts the door with N3.
  const std::string cmd = door + " N%#";
  std::string text =
      "Synchronet's side: in SCFG, External Programs > Online Programs (Doors) > a section\n"
      "(such as Games) > add an entry, then set:\n";
  const std::pair<const char*, std::string> rows[] = {
      {"Name", "Castle"},
      {"Internal Code", "VOCAST"},
      {"Start-up Directory", folder},
      {"Command Line", cmd},
      {"Multiple Concurrent Users", "Yes"},
      {"Native Executable", "Yes"},
      {"I/O Method", "Socket, then Translate Character Set: Yes"},
      {"Use Shell or New Context", "No"},
      {"BBS Drop File Type", "Mystic DOOR32.SYS, then Use Real Names: No, Lowercase Filename: No"},
      {"Place Drop File In", "Node Directory"},
  };
  for (const auto& [name, value] : rows) {
    // Pads the label so that the values line up in column 33. resize would also cut a label that
    // is too long; the longest here, with its indent, takes 29 characters.
    std::string row = "    " + std::string(name);
    row.resize(32, ' ');
    text += row + value + "\n";
  }
  text += "SCFG saves the entry in " + o.board_dir +
          "/ctrl/xtrn.ini as below (to paste it there instead, stop the board first):\n"
          "[prog:GAMES:VOCAST]\n"
          "\tname=Castle\n"
          "\tars=\n"
          "\texecution_ars=\n"
          "\ttype=12\n"
          "\tsettings=0x4001\n"
          "\tevent=0\n"
          "\tcost=0\n"
          "\tcmd=" +
          cmd +
          "\n"
          "\tclean_cmd=\n"
          "\tstartup_dir=" +
          folder +
          "\n"
          "\ttextra=0\n"
          "\tmax_time=0\n"
          "\tmax_inactivity=0\n"
          "(type 12 is DOOR32.SYS; settings 0x4001 is Native Executable and Multiple Concurrent\n"
          "Users: 0x4000 alone lets one caller in at a time.) The board needs " +
          std::to_string(o.nodes) + " node" + (o.nodes == 1 ? "" : "s") + " (SCFG > Nodes).\n";
  return text;
}

// The connection cap printed at the end equals the number of nodes set up. A higher node number
// would have no LINKTO file here.
std::string enigma_side(const Options& o, const std::string& folder, const std::string& door) {
  return "ENiGMA's side: in " + o.board_dir +
         "/config/menus/<board>-doors.hjson (the menu file that\n"
         "oputil.js config new wrote; <board> is your board's name), add the entry to\n"
         "doorsMainMenu's submit list:\n"
         "                {\n"
         "                    value: { command: \"CASTLE\" }\n"
         "                    action: @menu:doorCastle\n"
         "                }\n"
         "and the door's own menu beside doorsMainMenu:\n"
         "        doorCastle: {\n"
         "            desc: Castle\n"
         "            module: abracadabra\n"
         "            config: {\n"
         "                name: Castle\n"
         "                dropFileType: DOOR32\n"
         "                cmd: " +
         door +
         "\n"
         "                args: [ \"N{node}\" ]\n"
         "                cwd: " +
         folder +
         "\n"
         "                io: stdio\n"
         "                encoding: cp437\n"
         "            }\n"
         "        }\n"
         "ENiGMA numbers its nodes by connection, so cap them at the nodes set up here, in\n" +
         o.board_dir + "/config/config.hjson:\n" + "    general: {\n" +
         "        maxConnections: " + std::to_string(o.nodes) + "\n" + "    }\n";
}

// Takes no door path, unlike the Synchronet and ENiGMA texts: the chain runs castle.sh, which
// already holds the path, and %N hands it the instance number.
std::string wwiv_side(const Options& o, const std::string& folder) {
  return "WWIV's side: log on as the sysop, type //CE and the system password, then I and $\n"
         "(a chain at the end), and set (erase the text a field comes with first):\n"
         "    A) Description  : Castle   (in place of ** NEW CHAIN **)\n"
         "    B) Filename     : " +
         shell_word(folder + "/castle.sh") +
         " %N   (in place of REM)\n"
         "    D) ANSI         : Required\n"
         "    E) Exec Mode    : STDIO\n"
         "    F) Launch From  : BBS Root Directory\n"
         "    H) Multi user   : Yes\n"
         "then Q and Q to save. WWIV's instances are its nodes: e/<N>/temp/ below " +
         o.board_dir + "\nfor instance N, " + std::to_string(o.nodes) + " set up here.\n";
}

// Prints two alternatives for the same nodes and ports, socat commands and inetd lines. Both run
// castle-listen.sh with the node and its player's name.
std::string socat_side(const Options& o, const std::string& folder, const std::string& user) {
  const std::string script = shell_word(folder + "/castle-listen.sh");
  std::string text = "The listener's side: as " + user +
                     ", one listener per node, each on a port of its own and\n"
                     "taking one caller at a time (the next waits until the node is free):\n";
  for (int node = 1; node <= o.nodes; ++node) {
    // socat gets the script, node and name as one EXEC address. It contains blanks and commas, so
    // shell_word below puts the whole address in single quotes.
    const std::string exec = folder + "/castle-listen.sh " + std::to_string(node) + " " +
                             o.callers[static_cast<std::size_t>(node - 1)];
    // This only marks the printed line for the sysop; the character set itself is set in the
    // node's section of vocast.ini.
    bool utf8 = false;
    for (int n : o.utf8_nodes) utf8 = utf8 || n == node;
    text += "    socat TCP-LISTEN:" + std::to_string(o.port + node - 1) +
            ",reuseaddr,fork,max-children=1 " + shell_word("EXEC:" + exec + ",pty,rawer,echo=0") +
            (utf8 ? "   # for UTF-8 terminals" : "") + "\n";
  }
  text +=
      "or from inetd (/etc/inetd.conf), the connection itself as standard input and output\n"
      "(inetd lets any number of callers in at once; the door refuses a node in play):\n";
  // inetd wants the program's path and then its argument list beginning with the program's own
  // name. The script name therefore appears twice, and the node number still arrives as $1.
  for (int node = 1; node <= o.nodes; ++node)
    text += "    " + std::to_string(o.port + node - 1) + " stream tcp nowait " + user + " " +
            script + " castle-listen.sh " + std::to_string(node) + " " +
            o.callers[static_cast<std::size_t>(node - 1)] + "\n";
  return text;
}

// --- The owner
// ------------------------------------------------------------------------------------

struct Owner {
  // The names go into the printed chown command; uid is what ownership is compared with.
  std::string user;
  std::string group;
  std::optional<uid_t> uid;  // nothing when there is no such user here
};

Owner find_owner(const std::string& user) {
  // The group starts out as the user's name, so the chown command is complete even when the user
  // or the group cannot be looked up.
  Owner owner{user, user, std::nullopt};
  if (const passwd* entry = getpwnam(user.c_str())) {
    owner.uid = entry->pw_uid;
    if (const group* g = getgrgid(entry->pw_gid)) owner.group = g->gr_name;
  }
  return owner;
}

// How many entries in `folder` (itself included) `uid` does not own.
std::size_t not_owned(const std::string& folder, uid_t uid) {
  std::size_t count = 0;
  struct stat st;
  // lstat looks at a symbolic link itself and not at its target, so a link counts by its own
  // owner.
  if (lstat(folder.c_str(), &st) == 0 && st.st_uid != uid) ++count;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (lstat(it->path().c_str(), &st) == 0 && st.st_uid != uid) ++count;
  }
  return count;
}

// The data folder that record 5 of SETUP.CFG names, when it is a Linux folder outside `folder`.
std::optional<std::string> outside_data_folder(const std::string& setup,
                                               const std::string& folder) {
  // Records are 80 bytes each, so the fifth covers bytes 320 to 399 and the text must hold at
  // least 400.
  if (setup.size() < 5 * 80) return std::nullopt;
  std::string record = setup.substr(4 * 80, 80);
  // Removes the blanks that fill the record. In an all-blank record nothing is found, the position
  // wraps round to 0, and the whole text is erased, which the next line catches.
  record.erase(record.find_last_not_of(' ') + 1);
  if (record.empty() || record.front() != '/') return std::nullopt;
  const std::string data = without_trailing_slash(record);
  // The slash matters: without it /games/castle2 would count as lying inside /games/castle.
  if (data == folder || data.starts_with(folder + "/")) return std::nullopt;
  return data;
}

// --- The command line ---------------------------------------------------------------------------

std::optional<std::string> parse(const std::vector<std::string>& words, Options& o) {
  // Collected apart from the options, so that board and node count may stand before, between or
  // after them.
  std::vector<std::string> positional;
  for (const std::string& word : words) {
    if (!word.starts_with("--")) {
      positional.push_back(word);
      continue;
    }
    const std::size_t eq = word.find('=');
    // For "--port=2400" the equals sign is at 6, so the key is the 4 characters from position 2,
    // "port", and the value is "2400".
    const std::string key = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    // Takes the bare word only. "--force=1" matches none of the branches and ends as an unknown
    // option, as does an empty value such as "--user=".
    if (key == "force" && eq == std::string::npos) {
      o.force = true;
    } else if (eq == std::string::npos) {
      return "options are written --key=value (or --force), not " + word;
    } else if (key == "board-dir" && !value.empty()) {
      o.board_dir = without_trailing_slash(value);
    } else if (key == "user" && !value.empty()) {
      o.user = value;
    } else if (key == "door" && !value.empty()) {
      o.door = value;
    } else if (key == "port") {
      const std::optional<int> port = whole_number(value);
      if (!port || *port < 1 || *port > 65535) return "--port needs a port from 1 to 65535";
      o.port = *port;
    } else if (key == "caller" && !value.empty()) {
      o.callers.push_back(value);
    } else if (key == "utf8") {
      std::string_view rest = value;
      while (!rest.empty()) {
        // Takes one number a round: "2,4" gives 2 and leaves "4", which has no comma and empties
        // the rest. Whether a node exists is tested further down, since the node count may not
        // have been read yet.
        const std::size_t comma = rest.find(',');
        const std::optional<int> node = whole_number(rest.substr(0, comma));
        if (!node || *node < 1) return "--utf8 takes node numbers, as in --utf8=2 or --utf8=2,4";
        o.utf8_nodes.push_back(*node);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    } else {
      return "unknown option " + word;
    }
  }
  if (positional.size() != 2) return "name a board and a number of nodes";
  for (const BoardInfo& info : kBoards)
    if (host::ascii_lower(positional[0]) == info.name) o.board = &info;
  if (o.board == nullptr) return "\"" + positional[0] + "\" is not a board it knows";
  const std::optional<int> nodes = whole_number(positional[1]);
  // The limit keeps the number in LINKTO.<N> and SETUP.<N> to three digits.
  if (!nodes || *nodes < 1 || *nodes > 999) return "the number of nodes is 1 to 999";
  o.nodes = *nodes;
  if (o.board->board == Board::Socat) {
    if (o.callers.size() != static_cast<std::size_t>(o.nodes))
      return "a listener has no log-on: name the player each node plays, with one --caller=NAME "
             "per node (the real name in NAMELIST.DAT), in node order";
    // The last node has the highest port: from 65530, six nodes end at 65535 and are accepted,
    // while a seventh is refused.
    if (o.port + o.nodes - 1 > 65535) return "the nodes' ports run past 65535";
  } else {
    if (!o.callers.empty()) return "--caller is for the listener; boards name their callers";
    if (!o.utf8_nodes.empty())
      return "--utf8 is for the listener, where a node is a port of its own; a board's nodes "
             "take callers of every kind";
  }
  for (int node : o.utf8_nodes)
    if (node > o.nodes) return "--utf8 names node " + std::to_string(node) + ", not set up here";
  // The user comes first because ENiGMA's default folder lies in that user's home.
  if (o.user.empty()) o.user = default_user(o.board->board);
  if (o.board_dir.empty()) o.board_dir = default_board_dir(o.board->board, o.user);
  return std::nullopt;
}

}  // namespace

// Returns the exit status: 0 when the files are in place or help was asked for, 1 when the set-up
// failed, 2 for a command line it cannot use.
int run_board_setup(const std::vector<std::string>& words) {
  // Looked for before parsing, so that a request for help is answered even beside words that parse
  // would refuse.
  for (const std::string& word : words)
    if (word == "-h" || word == "--help") {
      std::fputs(kSetupUsage, stdout);
      return 0;
    }
  Options o;
  if (const std::optional<std::string> why = parse(words, o)) return usage_error(*why);

  const std::string folder = host::current_folder();
  const std::string door = o.door.empty() ? door_program() : o.door;
  std::string text = "vocast setup: " + std::string(o.board->title) + ", " +
                     std::to_string(o.nodes) + " node" + (o.nodes == 1 ? "" : "s") + ", in " +
                     folder + "\n";
  // The report gathers in text and goes out in one piece here. Every return from this point on
  // passes through print, or the sysop would see nothing of what was done.
  const auto print = [&](int status) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return status;
  };

  // The main game's configuration for every node: SETUP.CFG, or a node's own when it has none.
  std::string setup_source = "SETUP.CFG";
  std::optional<std::string> setup = file_bytes(setup_source);
  // Stops at the first node's file that can be opened. With only SETUP.2 present, that file
  // becomes the source for all the other nodes.
  for (int node = 1; !setup && node <= o.nodes; ++node) {
    setup_source = "SETUP." + std::to_string(node);
    setup = file_bytes(setup_source);
  }
  if (!setup) {
    text += "FAIL  no SETUP.CFG in " + folder +
            ": run it in the game folder, where the main game's SETUP.CFG and data lie (to "
            "start from the demo game, copy the examples' demo folder)\n";
    return print(1);
  }

  std::vector<Planned> files;
  for (int node = 1; node <= o.nodes; ++node) {
    files.push_back({"LINKTO." + std::to_string(node), link_file(o, node)});
    const std::string name = "SETUP." + std::to_string(node);
    // The source must not be planned as a copy of itself. The others are marked keep_existing, so
    // a node that already has its own configuration keeps it even with --force.
    if (name != setup_source) files.push_back({name, *setup, 0644, true});
  }
  files.push_back({"vocast.ini", settings_file(o)});
  if (const char* script = start_script_name(o.board->board))
    files.push_back({script, start_script(o, folder, door), 0755});

  bool differs = false;
  // All files are compared before any is written, so a conflict in the last one still leaves the
  // folder as it was.
  for (Planned& file : files) {
    const std::optional<std::string> there = file_bytes(file.name);
    if (!there) continue;
    if (file.keep_existing)
      file.state = Planned::State::Kept;
    else if (*there == file.bytes)
      file.state = Planned::State::Same;
    else
      file.state = Planned::State::Differs;
    differs = differs || file.state == Planned::State::Differs;
  }
  // Names every file in conflict at once, so the sysop can judge them all before using --force.
  if (differs && !o.force) {
    for (const Planned& file : files)
      if (file.state == Planned::State::Differs)
        text += "FAIL  " + file.name + " is there with other contents: left as it is\n";
    text += "Nothing was written. Run it again with --force to replace those files.\n";
    return print(1);
  }

  for (const Planned& file : files) {
    std::string line;
    switch (file.state) {
      case Planned::State::New:
      // Reached only with --force, because the test above has already ended the run otherwise.
      case Planned::State::Differs:
        if (const std::optional<std::string> why = write_file(file)) {
          text += "FAIL  cannot write " + folder + "/" + file.name + ": " + *why + "\n";
          // Files written before the failure stay in place; a later run finds them unchanged and
          // reports them as already so.
          return print(1);
        }
        line = file.state == Planned::State::New ? "wrote " : "replaced ";
        break;
      case Planned::State::Same:
      case Planned::State::Kept:
        line = "kept  ";
        break;
    }
    line += file.name;
    // "LINKTO." is seven characters long, so what follows is the node number: LINKTO.12 gives 12.
    if (file.name.starts_with("LINKTO."))
      line += ": the drop file " + drop_file_path(o, std::stoi(file.name.substr(7)));
    else if (file.name.starts_with("SETUP."))
      line += file.state == Planned::State::Kept ? ": the node's own, as it is"
                                                 : ": a copy of " + setup_source;
    if (file.state == Planned::State::Same) line += " (already so)";
    text += line + "\n";
  }
  text += "\n";

  // The owner.
  const Owner owner = find_owner(o.user);
  // Goes into the chown command, together with the data folder when SETUP.CFG places it elsewhere.
  std::string folders = shell_word(folder);
  if (const std::optional<std::string> data = outside_data_folder(*setup, folder))
    folders += " " + shell_word(*data);
  const std::string board_user =
      o.board->board == Board::Socat ? "The listener runs" : std::string(o.board->title) + " runs";
  text += board_user + " the door as " + o.user + ": the game folder must be " + o.user + "'s";
  // Tested after the writing on purpose: files just made by root for another user belong to root,
  // and must count here so that the chown command is printed.
  const bool owned = owner.uid && not_owned(folder, *owner.uid) == 0;
  text += owned ? ", and it is.\n\n" : ".\n";
  if (!owner.uid)
    text +=
        "There is no user " + o.user + " on this machine yet (--user=NAME names the board's).\n";
  if (!owned)
    text += "As root:\n    chown -R " + owner.user + ":" + owner.group + " " + folders + "\n\n";

  switch (o.board->board) {
    case Board::Synchronet:
      text += synchronet_side(o, folder, door);
      break;
    case Board::Enigma:
      text += enigma_side(o, folder, door);
      break;
    case Board::Wwiv:
      text += wwiv_side(o, folder);
      break;
    case Board::Socat:
      text += socat_side(o, folder, o.user);
      break;
  }
  text += "\n";

  // runuser is for switching from root to the door's user, so it is left out when the set-up
  // already runs as that user.
  const bool as_owner = owner.uid && *owner.uid == geteuid();
  // The loop gives the door each node in the form N1, N2 and so on, the same argument that the
  // board's entry or script passes.
  text += "Then check every node as " + o.user +
          " (each node's drop file must be there: the board\n"
          "writes it when a caller starts the door; docs/boards.md says how to check before):\n"
          "    cd " +
          shell_word(folder) + " && for n in $(seq 1 " + std::to_string(o.nodes) + "); do " +
          (as_owner ? "" : "runuser -u " + o.user + " -- ") + shell_word(door) +
          " check N$n; done\n";
  return print(0);
}

}  // namespace door
