#include "host/dos_path.h"

namespace host {

void set_drive(char, std::string) {}
void clear_drives() {}
std::string host_path(std::string_view dos_path) {
  return std::string(dos_path);
}

}  // namespace host
