#include "host/runtime_error.h"

#include <cerrno>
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

void raise_files_busy(const std::string& what, const std::string& file) {
  raise_runtime_error("the game's files are busy: " + what + " stays locked by another process",
                      file, EAGAIN,
                      "a node on a host that is hung or cut off from the shared folder holds it; "
                      "its locks go once that host is restarted or cut off (see docs/cluster.md)");
}

bool files_busy(const RuntimeError& error) {
  return error.os_error == EAGAIN;
}

void raise_file_error(std::string_view what, std::string_view dos_path, int error) {
  raise_runtime_error(std::string(what) + " " + std::string(dos_path) + ": " + std::strerror(error),
                      full_host_path(dos_path), error);
}

}  // namespace host
