#include "castle/deal.h"

#include <string>

#include "door/node_log.h"
#include "host/runtime_error.h"
#include "term/key_input.h"
#include "term/text_output.h"

namespace castle {

namespace {

void tell_not_recorded() {
  term::put_text(std::string(term::CRLF) +
                 "`4That could not be recorded now; nothing was bought or sold." + term::CRLF);
  term::press_any_key();
}

}  // namespace

Deal make_deal(const std::function<bool(gamedata::PlayerRecord& record)>& deal,
               std::string_view what) {
  bool tested = false;
  bool made = false;
  try {
    made = gamedata::save_caller_with([&](gamedata::PlayerRecord& record) {
      tested = true;
      return deal(record);
    });
  } catch (const host::RuntimeError& error) {
    door::log_error(error, std::string(what) + " changed nothing");
    tell_not_recorded();
    return Deal::NotRecorded;
  }
  if (made) return Deal::Made;
  if (tested) return Deal::Refused;
  door::log_note(std::string(what) + " changed nothing: the record of " +
                 gamedata::players().Caller.name +
                 " is gone from PLAYERS.DAT, or this visit's money would not fit it");
  tell_not_recorded();
  return Deal::NotRecorded;
}

}  // namespace castle
