// The ends of the program, in one place. Every end throws ProgramEnd, which unwinds to run_door;
// nothing calls exit. The floors below the door reach these only through term::visit_calls().
#pragma once

namespace door {

// Thrown by the ends of the program (hang_up, the immediate stops); run_door catches it and
// returns `status` (always 0).
struct ProgramEnd {
  int status = 0;
};

// Ends the program at once (unwinds to run_door).
[[noreturn]] void end_program();

// The ordinary end: saves the caller, writes the time left back and hangs up.
[[noreturn]] void end_visit();
// Saves the caller, stops the tick, closes the line when the drop file asks for it, and ends.
[[noreturn]] void hang_up();
// Notes for the node log why a caller is gone: the board's hang-up signal when it came, otherwise
// a lost carrier.
void note_caller_gone();
// The carrier test of the input waits and screens: ends the door through hang_up when a remote
// caller's carrier is gone, or when the board's hang-up signal came (in local mode too).
void hang_up_if_carrier_lost();

}  // namespace door
