// The link file (LINKTO.BBS / LINKTO.<node>) and the board's drop file that it describes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace door {

// What the last reading of the drop file found besides the values it fills: for the node log and
// `vocast check`.
struct DropFileFacts {
  std::string named;   // line 1 of the link file, as written
  std::string opened;  // the file read, as a host path (the board's spelling of its name)
  // Files in the same folder whose names differ from the one read only in letter case (a stale
  // DOOR32.SYS beside the board's fresh door32.sys): the newest of them all is read.
  std::vector<std::string> other_cases;
  long speed = 0;           // the speed as the drop file gives it, before line 10 and line 12
  std::optional<int> node;  // the node the drop file says it is for, where its layout says one
  int node_line = 0;        // the drop file's line that says it
};
const DropFileFacts& drop_file_facts();

// A drop-file format the door knows, and what it tells beyond the link file's positions. The
// formats are one table (kDropFormats in drop_file.cpp): a new format is a row there.
struct DropFormat {
  const char* name;        // as boards call it ("DOOR32.SYS")
  int node_line;           // the line that says which node the file is for; 0: it has none
  bool socket_handle;      // line 2 is the caller's socket handle unless line 1 says serial
  bool last_name_follows;  // the caller's last name stands on the line after the first name's
};

// The format of the drop file named `path` (as the link file writes it), by its name; nullptr for
// a name the door does not know, whose fields the link file alone describes.
const DropFormat* drop_format_of(std::string_view path);

// Reads the link file and the drop file, fills RealName, the line settings and a first TimeLeft,
// opens the line and ends the program when the line does not answer.
void read_drop_file();

// The first part of read_drop_file: reads both files and fills RealName, every field of the line
// settings and TimeLeft, without opening the line.
void read_link_and_drop_files();

// The link-file name for a node.
std::string link_file_name(int node);

// The speed the line accepts when driven as a FOSSIL port: `baud` raised to the next standard
// speed, at most 38400; 0 stays 0.
long fossil_speed(long baud);

}  // namespace door
