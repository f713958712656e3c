// The door's side of term::VisitCalls: the floors below ask, the door answers and decides.
#include "term/visit_calls.h"

#include "door/ends.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"

namespace door {

namespace {

class DoorVisitCalls final : public term::VisitCalls {
 public:
  void tick_safe_point() override { door::tick_safe_point(); }
  host::Millis next_tick_deadline() override { return door::next_tick_deadline(); }
  void hang_up_if_carrier_lost() override { door::hang_up_if_carrier_lost(); }
  [[noreturn]] void hang_up() override { door::hang_up(); }
  [[noreturn]] void end_program() override { door::end_program(); }

  const std::string& data_dir() override { return visit().DataDir; }
  const std::string& news_file() override { return visit().NewsFile; }
  const std::string& real_name() override { return visit().RealName; }
  const std::string& max_forest_fights() override { return visit().MaxForestFights; }
  const std::string& max_player_fights() override { return visit().MaxPlayerFights; }
  bool visit_active() override { return visit().VisitActive; }
  bool player_loaded() override { return visit().PlayerLoaded; }
  const std::string& caller_name() override { return gamedata::players().Caller.name; }
};

}  // namespace

void install_visit_calls() {
  static DoorVisitCalls calls;
  term::set_visit_calls(&calls);
}

}  // namespace door
