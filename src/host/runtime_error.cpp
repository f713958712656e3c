#include "host/runtime_error.h"

namespace host {

void raise_runtime_error(const std::string& what) {
  throw RuntimeError(what);
}

void raise_runtime_error(const std::string& what, const std::string& file, int os_error,
                         const std::string& fix) {
  throw RuntimeError(what, file, os_error, fix);
}

}  // namespace host
