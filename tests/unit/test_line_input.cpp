#include "door_test.h"
#include "term/line_input.h"
