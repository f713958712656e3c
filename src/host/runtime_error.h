// The one run-time error type of the door. Host operations (files, text, lines) throw it where
// they fail; only the error handler in force (door/errors) catches it.
//
// Besides its message it carries what the sysop needs to put it right: the file it is about, the
// operating system's reason and the fix in plain words, each empty (or 0) when not known. The
// caller never sees them; the node log and `vocast check` do.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace host {

struct RuntimeError : std::runtime_error {
  explicit RuntimeError(const std::string& what, std::string file = {}, int os_error = 0,
                        std::string fix = {})
      : std::runtime_error(what), file(std::move(file)), os_error(os_error), fix(std::move(fix)) {}

  std::string file;  // the path as opened on this host ("" when the error is about no file)
  int os_error = 0;  // errno of the failing call (0 when the operating system did not fail)
  std::string fix;   // what the sysop does about it, in plain words ("" when not known here)
};

// The game's files are busy: `what` (such as "the record of Anna in PLAYERS.DAT") stays locked by
// another process past the door's wait. Raised as the run-time error that files_busy tells, with
// the one message and fix of that case: "the game's files are busy: `what` stays locked by another
// process".
[[noreturn]] void raise_files_busy(const std::string& what, const std::string& file);
// Whether `error` says the game's files are busy (raise_files_busy), an outcome the callers that
// can wait for the next try take apart from every other failure.
bool files_busy(const RuntimeError& error);

// A failed operation on a file: "`what` `dos_path`: the system's reason", naming the file as the
// door spelled it and carrying the path that was tried and `error`.
[[noreturn]] void raise_file_error(std::string_view what, std::string_view dos_path, int error);
[[noreturn]] void raise_runtime_error(const std::string& what);
// The error about `file`, with the operating system's reason and the fix when known.
[[noreturn]] void raise_runtime_error(const std::string& what, const std::string& file,
                                      int os_error, const std::string& fix = {});

// Runs `body`; a run-time error leaving it without a fix gets `fix(error)`. The code that reads a
// file knows what the file is for and what puts it right, the code that failed does not.
template <typename Body, typename Fix>
decltype(auto) with_fix(Body&& body, Fix&& fix) {
  try {
    return body();
  } catch (RuntimeError& error) {
    if (error.fix.empty()) error.fix = fix(static_cast<const RuntimeError&>(error));
    throw;
  }
}

}  // namespace host
