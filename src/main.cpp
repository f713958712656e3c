// The program: the castle, run by the door. The command line is the door's own business.
#include <cstddef>

#include "castle/castle_menu.h"
#include "door/startup.h"

int main(int argc, char** argv) {
  return door::run_door(argc, argv, castle::game());
}

// The door links the C++ library in, and never turns a type's name into its C++ spelling. Only
// the library's last message on an uncaught exception would; its demangler brings 3 KiB of tables
// that are written at every start (a page of each node's own memory). Linked with
// --wrap=__cxa_demangle, the door answers that it cannot, and that message names the type as the
// compiler spells it.
extern "C" char* __wrap___cxa_demangle(const char*, char*, std::size_t*, int* status) {
  if (status != nullptr) *status = -2;  // not a name it can read
  return nullptr;
}
