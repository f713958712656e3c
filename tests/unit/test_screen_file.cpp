#include "door_test.h"
#include "term/screen_file.h"
