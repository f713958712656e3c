#pragma once

namespace castle {

void show_stats();

}  // namespace castle
