#include "door/setup.h"

#include <string>
#include <vector>

#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "host/record_file.h"

namespace door {
namespace {

constexpr std::size_t kSetupRecordLength = 80;

// Record `number` (from 1) of those read, without its trailing blanks; a record the file does not
// hold is empty.
std::string setup_value(const std::vector<std::string>& records, std::size_t number) {
  if (number > records.size()) return {};
  std::string record = records[number - 1];
  std::size_t end = record.find_last_not_of(' ');
  record.resize(end == std::string::npos ? 0 : end + 1);
  return record;
}

void hold_within(std::string& value, double low, double high) {
  double v = gamedata::text_value(value);
  if (v < low)
    value = std::to_string(static_cast<int>(low));
  else if (v > high)
    value = std::to_string(static_cast<int>(high));
}

}  // namespace

std::string setup_file_name(int node) {
  return node == 0 ? "SETUP.CFG" : "SETUP." + std::to_string(node);
}

void read_setup() {
  Visit& v = visit();
  {
    const host::RecordFile file(setup_file_name(v.NodeNumber), kSetupRecordLength,
                                host::RecordFile::Mode::Read);
    const std::vector<std::string> records = file.read_from(1, 5);  // the second is not used
    v.NewsFile = setup_value(records, 1);
    v.MaxForestFights = setup_value(records, 3);
    v.MaxPlayerFights = setup_value(records, 4);
    v.DataDir = setup_value(records, 5);
  }
  // The two paths, before any file is opened under them.
  const std::string file = setup_file_name(v.NodeNumber);
  host::check_path_bytes(v.NewsFile, file + " record 1 (the daily news file)",
                         "write the file's path as plain text, padded with blanks to 80 bytes",
                         file);
  host::check_path_bytes(v.DataDir, file + " record 5 (the data folder)",
                         "write the folder's path as plain text, padded with blanks to 80 bytes",
                         file);
  hold_within(v.MaxForestFights, 10, 50);
  hold_within(v.MaxPlayerFights, 1, 5);
}

}  // namespace door
