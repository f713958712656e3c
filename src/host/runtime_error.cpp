#include "host/runtime_error.h"

#include <cstring>

#include "host/dos_path.h"

namespace host {

void raise_runtime_error(const std::string& what) {
  throw RuntimeError(what);
}

void raise_runtime_error(const std::string& what, const std::string& file, int os_error,
                         const std::string& fix) {
  throw RuntimeError(what, file, os_error, fix);
}

void raise_file_error(std::string_view what, std::string_view dos_path, int error) {
  raise_runtime_error(std::string(what) + " " + std::string(dos_path) + ": " + std::strerror(error),
                      full_host_path(dos_path), error);
}

}  // namespace host
