#include "door_test.h"
#include "term/key_input.h"
