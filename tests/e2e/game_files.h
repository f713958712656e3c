// The files of a game folder for the door's end-to-end tests and whole-process benchmarks: a
// temporary folder, and the main game's and the board's files as bytes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedata/player_record.h"

namespace e2e {

// A temporary folder, removed with everything in it on destruction.
class GameFolder {
 public:
  // A new folder in `parent` (the system's temporary folder unless given).
  explicit GameFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~GameFolder();
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes (replaces) a file; missing folders on the way are made.
  void write(const std::string& name, std::string_view bytes) const;
  // Writes a file and makes it executable (a script starting with "#!/bin/sh").
  void write_executable(const std::string& name, std::string_view bytes) const;
  // A file's bytes, or nothing when it does not exist or is not a plain file.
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

// Lines joined, each ended by CR LF.
std::string lines_crlf(const std::vector<std::string>& lines);
// `text` cut or filled with blanks to `width`.
std::string padded(std::string text, std::size_t width);

}  // namespace e2e
