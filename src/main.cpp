// The door's entry: everything, the command line included, is the door's own business.
#include "door/startup.h"

int main(int argc, char** argv) {
  return door::run_door(argc, argv);
}
