// Run-time errors. The three handlers are a state: the one in force
// decides what a caught run-time error does.
#pragma once

#include "host/runtime_error.h"

namespace door {

enum class ErrorHandler { None, ErrorTrap, NamelistTrap, RecursiveErrorTrap };

void install_handler(ErrorHandler handler);
ErrorHandler handler_in_force();

// Handles a caught run-time error with the handler in force. Returns only for namelist_trap (the
// start-up then goes on); every other handler ends the program.
void handle_runtime_error(const host::RuntimeError& error);

// The handlers themselves (entered through handle_runtime_error).
[[noreturn]] void error_trap();
[[noreturn]] void recursive_error_trap();
void namelist_trap();

}  // namespace door
