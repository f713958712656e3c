#include "term/screen_file.h"

namespace term {

void show_screen_file(const std::string& /*name*/) {}

}  // namespace term
