// The door's side of term::VisitCalls: the floors below ask, the door answers and decides.
#include "term/visit_calls.h"

#include <filesystem>

#include "door/ends.h"
#include "door/node_log.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "term/text_output.h"

namespace door {

namespace {

// What the node log says about an end that a floor below asked for.
void note_why(term::Gone why) {
  switch (why) {
    case term::Gone::CarrierLost:
      note_caller_gone();
      return;
    case term::Gone::Idle:
      note_end(EndCause::Idle);
      return;
    case term::Gone::NameListBroken:
      note_end(EndCause::NameListBroken, host::full_host_path(visit().DataDir + "NAMELIST.DAT") +
                                             " has an item without \"~\"");
      return;
    case term::Gone::NoCharacter: {
      const std::string& name = gamedata::players().Caller.name;
      if (name.empty()) {
        note_end(EndCause::NoCharacter, "\"" + visit().RealName + "\" has no line in " +
                                            host::full_host_path(visit().DataDir + "NAMELIST.DAT"));
        return;
      }
      const std::string players = host::full_host_path(visit().DataDir + "PLAYERS.DAT");
      std::error_code unknown;
      const bool empty = std::filesystem::file_size(players, unknown) == 0 && !unknown;
      note_end(EndCause::NoCharacter,
               players +
                   (empty ? " holds no characters (copy the main game's there), so none named "
                          : " has no character named ") +
                   name);
      return;
    }
  }
}

// What an idle caller reads before the door ends.
constexpr const char* kIdleLine = "You pressed no key for two minutes: the visit ends.";

class DoorVisitCalls final : public term::VisitCalls {
 public:
  void tick_safe_point() override { door::tick_safe_point(); }
  host::Millis next_tick_deadline() override { return door::next_tick_deadline(); }
  void hang_up_if_carrier_lost() override { door::hang_up_if_carrier_lost(); }
  [[noreturn]] void hang_up(term::Gone why) override {
    note_why(why);
    // The caller who pressed no key is told why the line goes, in a line of its own after
    // whatever the prompt showed; the drain at the end sees that it reaches them.
    if (why == term::Gone::Idle)
      term::put_text(std::string("`%") + term::CRLF + term::CRLF + kIdleLine + term::CRLF);
    door::hang_up();
  }
  [[noreturn]] void end_program(term::Gone why) override {
    note_why(why);
    door::end_program();
  }

  const std::string& data_dir() override { return visit().DataDir; }
  const std::string& news_file() override { return visit().NewsFile; }
  const std::string& real_name() override { return visit().RealName; }
  const std::string& max_forest_fights() override { return visit().MaxForestFights; }
  const std::string& max_player_fights() override { return visit().MaxPlayerFights; }
  bool visit_active() override { return visit().VisitActive; }
  bool player_loaded() override { return visit().PlayerLoaded; }
  const std::string& caller_name() override { return gamedata::players().Caller.name; }
  int node_number() override { return visit().NodeNumber; }
  void note(const std::string& text) override { log_note(text); }
};

}  // namespace

void install_visit_calls() {
  static DoorVisitCalls calls;
  term::set_visit_calls(&calls);
}

}  // namespace door
