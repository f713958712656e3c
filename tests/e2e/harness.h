// End-to-end harness: runs the real vocast binary in a temporary game folder and plays it.
//
// Usage:
//
//   e2e::GameFolder game;                         // a fresh temporary folder, removed at the end
//   e2e::GameSpec spec;                           // a whole game: node 1, John Smith playing
//   Gandalf spec.screens["alku.cns"] = "Welcome\r\n";     // screen files of the test's own
//   e2e::write_game(game, spec);                  // LINKTO.1, DOOR32.SYS, SETUP.1, TimeLeft.1,
//                                                 // NAMELIST.DAT, PLAYERS.DAT, vocast.cfg, screens
//   game.write("EXTRA.TXT", "bytes");             // or any single file (folders are made)
//
//   e2e::Door door(game, {.args = {"N1"}});       // caller on a socketpair, door end inherited
//                                                 // as descriptor spec.caller_fd (DOOR32 line 2)
//   ASSERT_TRUE(door.wait_for("Welcome"));        // polls until the caller has received the text
//   door.send("x");                               // the caller types
//   door.close_caller();                          // the caller hangs up (a lost carrier)
//   EXPECT_EQ(door.wait_exit(), 0);               // exit status; std::nullopt on the deadline
//   e2e::Screen screen = door.caller_screen();    // what the caller's 80x25 terminal shows
//   EXPECT_EQ(screen.row(1), "Welcome");
//
// Launch options: .pty = true runs the door on a pty of 80x25 (the sysop's terminal, for local
// mode; read it with terminal() / terminal_screen(), type with type_sysop()); .caller = false gives
// no caller socket; .caller_on_stdio = true puts the caller's socket on standard input and output;
// .faketime = "+0 x10" runs the door under faketime (an accelerated clock); .env adds variables.
// Without a pty, standard input is /dev/null and standard output and error are pipes, read with
// out() and err(). Every wait takes a deadline and blocks in poll(); nothing sleeps.
// The process is killed (SIGKILL) when the Door object goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedata/player_record.h"

// Launch options are written with designated initializers; the members left out keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct VTerm;

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

inline constexpr Millis kDefaultDeadline = 10s;

// A temporary folder, removed with everything in it on destruction.
class GameFolder {
 public:
  GameFolder();
  ~GameFolder();
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes (replaces) a file; missing folders on the way are made.
  void write(const std::string& name, std::string_view bytes) const;
  // Writes a file and makes it executable (a script starting with "#!/bin/sh").
  void write_executable(const std::string& name, std::string_view bytes) const;
  // A file's bytes, or nothing when it does not exist.
  std::optional<std::string> read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every regular file under the folder, as relative paths ("castle/alku.cns").
  std::set<std::string> files() const;

 private:
  std::filesystem::path path_;
};

// --- The files of a game folder, as bytes ----------------------------------------------------

// A DOOR32.SYS drop file (11 lines, CR LF).
struct Door32 {
  int comm_type = 2;  // 0 local, 1 serial, 2 telnet
  int handle = 5;     // the socket descriptor (or the port)
  long baud = 38400;
  std::string bbs_name = "Test BBS";
  int user_record = 1;
  std::string real_name = "John Smith";
  std::string alias = "John";
  int security = 10;
  int minutes = 45;
  int emulation = 1;
  int node = 1;
};
std::string door32_sys(const Door32& drop);

// A link file (12 lines, CR LF). The defaults describe a DOOR32.SYS: the port is line 2 (the
// handle), the speed line 3, the name line 6, the minutes line 9.
struct LinkFile {
  std::string drop_file = "DOOR32.SYS";
  std::string name_position = "06 01 30";
  std::string port_position = "02 01 05";
  std::string time_position = "09 01 05";
  std::string unused = "00 00 00";
  std::string speed_position = "03 01 07";
  std::string format = "N81";
  int irq = 0;
  int flow_control = 0;
  int keep_speed = 0;
  int close_at_exit = 0;
  int use_fossil = 0;
};
std::string link_file(const LinkFile& link);

// SETUP.CFG: the values as 80-byte records (blank-padded, no line ends).
std::string setup_cfg(const std::vector<std::string>& values);
// The usual five: news file, an unused value, forest fights, player fights, DataDir.
std::string setup_cfg(const std::string& news_file, const std::string& forest_fights,
                      const std::string& player_fights, const std::string& data_dir);

// A TimeLeft file as the game writes it: " 45 \r\n 7 \r\n".
std::string time_left_file(int minutes, int seconds);

// NAMELIST.DAT lines "<own name>~<character name>" with CR LF.
std::string name_list(const std::vector<std::pair<std::string, std::string>>& lines);

// A plausible character of the main game (level 5, 1000 on hand, 5000 in the bank).
gamedata::PlayerRecord sample_player(const std::string& name);
// PLAYERS.DAT: 240-byte records made with gamedata::build_record.
std::string players_dat(const std::vector<gamedata::PlayerRecord>& players);

// A whole game folder in one go. Every field may be changed before write_game; an empty optional
// file is not written.
struct GameSpec {
  int node = 1;
  Door32 drop;
  LinkFile link;
  std::string data_dir;  // SETUP.CFG record 5 as written ("" or e.g. "DATA\\")
  // vocast.cfg's first field, e.g. "castle\\" (relative to DataDir); no vocast.cfg when empty.
  std::optional<std::string> castle_dir = std::string();
  std::string forest_fights = "20";
  std::string player_fights = "3";
  std::string news_file = "NEWS.ASC";
  std::optional<std::pair<int, int>> time_left = std::make_pair(45, 7);
  // NAMELIST.DAT and PLAYERS.DAT (under DataDir); not written when empty.
  std::optional<std::vector<std::pair<std::string, std::string>>> names =
      std::vector<std::pair<std::string, std::string>>{{"John Smith", "Gandalf"}};
  std::optional<std::vector<gamedata::PlayerRecord>> players =
      std::vector<gamedata::PlayerRecord>{sample_player("Gandalf")};
  // Today's date for TheDate.Dat ("MM-DD-YYYY"); nothing written when empty.
  std::string the_date;
  // Screen files by name, written under DataDir + castle_dir.
  std::map<std::string, std::string> screens;
  // Extra files by path relative to the folder.
  std::map<std::string, std::string> files;
  int caller_fd = 5;  // copied into drop.handle by write_game
};
// The host folder for a DOS folder text ("DATA\\" -> "DATA/").
std::string host_folder(const std::string& dos_folder);
void write_game(const GameFolder& folder, GameSpec& spec);
// Today's date as the door writes it (MM-DD-YYYY, local time).
std::string today();

// --- Rendering ---------------------------------------------------------------------------------

struct ScreenCell {
  std::string text;  // UTF-8, " " for an empty cell
  int fg = 7;        // PC colour 0..15 (bold brightens 0..7), -1 for an RGB colour
  int bg = 0;        // PC colour 0..7 (0..15 when the terminal sent a bright one)
  bool bold = false;
};

// An 80x25 terminal (libvterm).
class Screen {
 public:
  Screen(int rows = 25, int cols = 80);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Screen(Screen&& other) noexcept;

  // Feeds CP437 bytes with ANSI sequences (what the caller receives): bytes of 128 and above are
  // shown as their Unicode characters.
  void feed_cp437(std::string_view bytes);
  // Feeds UTF-8 bytes (what the sysop's terminal receives).
  void feed_utf8(std::string_view bytes);

  // Row 1..rows as UTF-8 with the trailing blanks removed.
  std::string row(int row) const;
  // Every row, trailing blanks removed, joined with "\n"; empty rows at the end dropped.
  std::string text() const;
  bool contains(std::string_view text) const {
    return this->text().find(text) != std::string::npos;
  }
  // Row and column (1-based) where `text` begins; nothing when it is not on the screen.
  std::optional<std::pair<int, int>> find(std::string_view text) const;
  ScreenCell cell(int row, int col) const;
  std::pair<int, int> cursor() const;  // row, col (1-based)

 private:
  ::VTerm* vt_ = nullptr;
  int rows_;
  int cols_;
};

// --- The running door --------------------------------------------------------------------------

struct Launch {
  std::vector<std::string> args;  // the command-line tail, e.g. {"N1"}
  bool caller = true;             // the caller on a socketpair
  int caller_fd = 5;              // the descriptor number of the door's end
  bool caller_on_stdio = false;   // the caller's socket is standard input and output
  bool pty = false;               // the sysop's terminal: a pty of 80x25 on stdin/stdout/stderr
  std::string faketime;           // e.g. "+0 x10": run under faketime -f
  std::vector<std::string> env;   // extra "NAME=value"
};

class Door {
 public:
  // Starts VOCAST_BINARY in `folder`.
  Door(const GameFolder& folder, Launch launch);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The caller types (blocks until written).
  void send(std::string_view bytes);
  // The sysop types on the pty.
  void type_sysop(std::string_view bytes);
  // The caller hangs up.
  void close_caller();

  // Waits until the caller has received `text` (anywhere in everything received so far).
  bool wait_for(std::string_view text, Millis deadline = kDefaultDeadline);
  // The same for the sysop's pty, standard output and standard error.
  bool wait_for_terminal(std::string_view text, Millis deadline = kDefaultDeadline);
  bool wait_for_out(std::string_view text, Millis deadline = kDefaultDeadline);
  bool wait_for_err(std::string_view text, Millis deadline = kDefaultDeadline);
  // Reads whatever arrives for `time` (for checking that nothing more comes).
  void drain_for(Millis time);

  // Waits for the process's end: its exit status, or -signal when a signal ended it; nothing when
  // the deadline passed first.
  std::optional<int> wait_exit(Millis deadline = kDefaultDeadline);
  bool running() const { return !status_; }
  pid_t pid() const { return pid_; }

  const std::string& received() const { return received_; }  // the caller's bytes so far
  const std::string& terminal() const { return terminal_; }  // the pty's bytes so far
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  Screen caller_screen() const;
  Screen terminal_screen() const;

 private:
  // Reads what is ready on every descriptor, waiting at most until `until`; false when nothing
  // can arrive any more.
  bool pump(std::chrono::steady_clock::time_point until);
  template <typename Done>
  bool wait(Done done, Millis deadline);
  void reap(int wait_flags);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int caller_ = -1;
  int pty_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  bool caller_eof_ = false;
  std::string received_;
  std::string terminal_;
  std::string out_;
  std::string err_;
};

}  // namespace e2e
