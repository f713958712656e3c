#include "door/setup.h"

namespace door {

void read_setup() {}

}  // namespace door
