#include "door/errors.h"

#include <exception>

#include "door/ends.h"
#include "door/node_log.h"
#include "door/progress.h"
#include "door/visit.h"
#include "gamedata/name_list.h"
#include "host/clock.h"
#include "host/event_loop.h"
#include "host/record_file.h"
#include "sysop/console.h"
#include "term/text_output.h"

namespace door {

namespace {

ErrorHandler handler = ErrorHandler::None;

// Runs `body`; a run-time error inside it goes to the handler then in force.
template <typename Body>
void guarded(Body body) {
  try {
    body();
  } catch (const host::RuntimeError& error) {
    handle_runtime_error(error);
  } catch (const std::exception& error) {
    handle_runtime_error(host::RuntimeError(error.what()));
  }
}

// About three seconds in which nothing but the event loop runs: the tick does not.
void wait_three_seconds() {
  const host::Millis deadline = host::clock().monotonic() + host::Millis(3000);
  while (host::clock().monotonic() < deadline) host::event_loop().wait_until(deadline);
}

}  // namespace

void install_handler(ErrorHandler new_handler) {
  handler = new_handler;
}

ErrorHandler handler_in_force() {
  return handler;
}

void handle_runtime_error(const host::RuntimeError& error) {
  // The node log gets every error with what becomes of it; the caller's report stays as it is.
  switch (handler) {
    case ErrorHandler::ErrorTrap:
      log_error(error, "reported as ERROR code:" + visit().ProgressMarker);
      note_end(EndCause::Error, "ERROR code:" + visit().ProgressMarker);
      error_trap();
    case ErrorHandler::RecursiveErrorTrap:
      log_error(error, "while the error before was handled: the program ends at once, unsaved");
      note_end(EndCause::RecursiveError);
      recursive_error_trap();
    case ErrorHandler::NamelistTrap:
      guarded([&] {
        namelist_trap();
        log_made(visit().DataDir + "NAMELIST.DAT",
                 "holding only \"OAT ~NEA\", so no caller has a character (" + error_found(error) +
                     "); copy the main game's NAMELIST.DAT there");
      });
      return;
    case ErrorHandler::None:
      break;
  }
  // Nothing is trapped yet (the door's own settings are read before the trap is installed): the
  // message is all the sysop gets.
  log_error(error, "the program ends");
  note_end(EndCause::Error);
  sysop::Console& console = sysop::console();
  console.write_text(error.what());
  console.write_char('\r');
  end_program();
}

void error_trap() {
  install_handler(ErrorHandler::RecursiveErrorTrap);
  guarded([] {
    term::put_text("ERROR code:" + visit().ProgressMarker + term::CRLF);
    wait_three_seconds();
    end_visit();
  });
  end_program();  // not reached: every way out of the body ends the program
}

void recursive_error_trap() {
  sysop::Console& console = sysop::console();
  console.write_char('\r');
  console.set_colours(15, 0);
  console.write_text("  Recursive errors encounterd, program aborted!");
  console.write_char('\r');
  console.set_colours(7, 0);
  try {
    // The tick stays still: a tick that ended the visit now would save what must not be saved.
    gamedata::pause_seconds(3, false);
  } catch (const std::exception&) {
    // A second failure here changes nothing: the program ends at once either way.
  }
  end_program();
}

void namelist_trap() {
  install_handler(ErrorHandler::ErrorTrap);
  visit().ProgressMarker = marker::kNameList;
  host::write_text_file(visit().DataDir + "NAMELIST.DAT", std::string("OAT ~NEA") + term::CRLF);
}

}  // namespace door
