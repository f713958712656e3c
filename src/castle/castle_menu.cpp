#include "castle/castle_menu.h"

#include "door/time_limit.h"

namespace castle {

CastleVisit& castle_visit() {
  static CastleVisit visit;
  return visit;
}

Location castle_menu_step() {
  door::end_visit();
}

void castle_menu() {
  for (;;) castle_menu_step();
}

}  // namespace castle
