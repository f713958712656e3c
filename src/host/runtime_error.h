// The one run-time error type of the door. Host operations (files, text, lines) throw it where
// they fail; only the error handler in force (door/errors) catches it.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

struct RuntimeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void raise_runtime_error(const std::string& what);

}  // namespace host
