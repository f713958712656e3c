#include "castle/stats_screen.h"

namespace castle {

void show_stats() {}

}  // namespace castle
