// The link file (LINKTO.BBS / LINKTO.<node>) and the board's drop file that it describes.
#pragma once

#include <string>

namespace door {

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
