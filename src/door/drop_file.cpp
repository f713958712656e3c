#include "door/drop_file.h"

namespace door {

void read_drop_file() {}
std::string link_file_name(int node) {
  return node == 0 ? "LINKTO.BBS" : "LINKTO." + std::to_string(node);
}

}  // namespace door
