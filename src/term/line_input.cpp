#include "term/line_input.h"

namespace term {

std::string read_line(int /*max_length*/) {
  return {};
}

}  // namespace term
