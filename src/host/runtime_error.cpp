#include "host/runtime_error.h"

namespace host {

void raise_runtime_error(const std::string& what) { throw RuntimeError(what); }

}  // namespace host
