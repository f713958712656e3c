#include "game_files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <stdexcept>

#include "../file_bytes.h"

namespace e2e {

namespace fs = std::filesystem;

// --- GameFolder --------------------------------------------------------------------------------

GameFolder::GameFolder(const fs::path& parent) {
  std::string pattern = (parent / "vocast-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

GameFolder::~GameFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void GameFolder::write(const std::string& name, std::string_view bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void GameFolder::write_executable(const std::string& name, std::string_view bytes) const {
  write(name, bytes);
  fs::permissions(path_ / name,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
}

std::optional<std::string> GameFolder::read(const std::string& name) const {
  // Only a plain file is read: a FIFO a test put in place would hold the test.
  std::error_code ignored;
  if (!fs::is_regular_file(path_ / name, ignored)) return std::nullopt;
  return read_bytes(path_ / name);
}

bool GameFolder::exists(const std::string& name) const {
  return fs::exists(path_ / name);
}

std::set<std::string> GameFolder::files() const {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(path_))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), path_).string());
  return names;
}

// --- File builders -----------------------------------------------------------------------------

std::string lines_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string door32_sys(const Door32& d) {
  return lines_crlf({std::to_string(d.comm_type), std::to_string(d.handle), std::to_string(d.baud),
                     d.bbs_name, std::to_string(d.user_record), d.real_name, d.alias,
                     std::to_string(d.security), std::to_string(d.minutes),
                     std::to_string(d.emulation), std::to_string(d.node)});
}

std::string link_file(const LinkFile& l) {
  return lines_crlf({l.drop_file, l.name_position, l.port_position, l.time_position, l.unused,
                     l.speed_position, l.format, std::to_string(l.irq),
                     std::to_string(l.flow_control), std::to_string(l.keep_speed),
                     std::to_string(l.close_at_exit), std::to_string(l.use_fossil)});
}

std::string setup_cfg(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& value : values) out += padded(value, 80);
  return out;
}

std::string setup_cfg(const std::string& news_file, const std::string& forest_fights,
                      const std::string& player_fights, const std::string& data_dir) {
  return setup_cfg({news_file, "", forest_fights, player_fights, data_dir});
}

std::string time_left_file(int minutes, int seconds) {
  auto number = [](int n) { return (n < 0 ? "" : " ") + std::to_string(n) + " \r\n"; };
  return number(minutes) + number(seconds);
}

std::string name_list(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string out;
  for (const auto& [own, character] : lines) out += own + "~" + character + "\r\n";
  return out;
}

gamedata::PlayerRecord sample_player(const std::string& name) {
  gamedata::PlayerRecord r;
  r.name = name;
  r.money_on_hand = "1000";
  r.money_in_bank = "5000";
  r.sex = "M";
  r.opaque_a = "ab";
  r.flags = std::string(19, ' ') + "|";
  r.flags[0] = '1';
  r.flags[2] = '2';
  r.flags[9] = '3';
  r.flags[17] = '4';
  r.hit_points = "50";
  r.experience = "1234";
  r.level = "5";
  r.date_stamp = "03-07-1997";
  r.forest_fights = "20";
  r.player_fights = "3";
  r.kills = "2";
  r.opaque_b = "opaqueB";
  r.opaque_c = "opqC";
  r.alignment = "10";
  r.charisma = "12";
  r.max_hit_points = "60";
  r.strength = "15";
  r.endurance = "14";
  r.weapon = padded("Short Sword", 19);
  r.armour = padded("Leather", 19);
  r.weapon_power = "5";
  r.armour_power = "3";
  r.opaque_tail = padded("main game's tail", 36);
  return r;
}

std::string players_dat(const std::vector<gamedata::PlayerRecord>& players) {
  std::string out;
  for (const auto& r : players) out += gamedata::build_record(r, r.level);
  return out;
}

std::string host_folder(const std::string& dos_folder) {
  std::string out = dos_folder;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void write_game(const GameFolder& folder, GameSpec& spec) {
  const std::string node = std::to_string(spec.node);
  if (spec.drop.comm_type != 0) spec.drop.handle = spec.caller_fd;
  spec.drop.node = spec.node;
  const std::string data = host_folder(spec.data_dir);
  folder.write(spec.node == 0 ? "LINKTO.BBS" : "LINKTO." + node, link_file(spec.link));
  folder.write(host_folder(spec.link.drop_file), door32_sys(spec.drop));
  folder.write(spec.node == 0 ? "SETUP.CFG" : "SETUP." + node,
               setup_cfg(spec.news_file, spec.forest_fights, spec.player_fights, spec.data_dir));
  if (spec.time_left)
    folder.write("TimeLeft." + node, time_left_file(spec.time_left->first, spec.time_left->second));
  if (spec.names) folder.write(data + "NAMELIST.DAT", name_list(*spec.names));
  if (spec.players) folder.write(data + "PLAYERS.DAT", players_dat(*spec.players));
  if (!spec.the_date.empty()) folder.write(data + "TheDate.Dat", spec.the_date + "\r\n");
  if (spec.castle_dir) folder.write("vocast.cfg", *spec.castle_dir + "\r\n");
  const std::string screens = data + host_folder(spec.castle_dir.value_or(""));
  for (const auto& [name, bytes] : spec.screens) folder.write(screens + name, bytes);
  for (const auto& [name, bytes] : spec.files) folder.write(name, bytes);
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

}  // namespace e2e
