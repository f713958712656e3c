#include "door/settings.h"

namespace door {

HostSettings& host_settings() {
  static HostSettings settings;
  return settings;
}

void read_host_settings(int, const std::string&) {}

}  // namespace door
