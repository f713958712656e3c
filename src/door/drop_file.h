// The link file (LINKTO.BBS / LINKTO.<node>) and the board's drop file that it describes.
#pragma once

#include <string>

namespace door {

// Reads the link file and the drop file, fills RealName, the line settings and a first TimeLeft,
// opens the line and ends the program when the line does not answer.
void read_drop_file();

// The link-file name for a node.
std::string link_file_name(int node);

}  // namespace door
