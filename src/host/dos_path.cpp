#include "host/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>

#include "host/runtime_error.h"

namespace host {
namespace {

std::map<char, std::string>& drives() {
  static std::map<char, std::string> map;
  return map;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.empty() ? "." : path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case; when several do, the
// first in byte order, so that the choice does not depend on the order of the directory.
std::string find_in_folder(const std::string& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view candidate = entry->d_name;
    if (same_letters(candidate, name) && (found.empty() || candidate < found)) found = candidate;
  }
  return found;
}

// Looks up every component of `rest` below `base` ("" for the current folder), keeping the first
// part of the path as it is. A component that cannot be found keeps its spelling, and so does
// everything after it.
std::string resolve_case(std::string base, std::string_view rest) {
  std::string path = std::move(base);
  bool searching = true;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t slash = rest.find('/', pos);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view part = rest.substr(pos, slash - pos);
    if (searching && !part.empty() && part != "." && part != "..") {
      std::string exact = path + std::string(part);
      if (!exists(exact)) {
        std::string found = find_in_folder(path, part);
        if (found.empty()) {
          searching = false;
        } else {
          part = {};
          path += found;
        }
      }
    }
    path += part;
    if (slash < rest.size()) path += '/';
    pos = slash + 1;
  }
  return path;
}

}  // namespace

void check_path_bytes(std::string_view path, std::string_view what, std::string_view fix,
                      std::string_view source) {
  std::size_t bad = 0;
  while (bad < path.size() && static_cast<unsigned char>(path[bad]) >= 32) ++bad;
  if (bad == path.size()) return;
  // The path as the sysop can read it: each control character as ^ and its letter.
  std::string shown;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 32) {
      shown += '^';
      shown += static_cast<char>(c + 64);
    } else {
      shown += c;
    }
  }
  raise_runtime_error(std::string(what) + " holds a control character (byte " +
                          std::to_string(static_cast<unsigned char>(path[bad])) + " at position " +
                          std::to_string(bad + 1) + " of \"" + shown +
                          "\"), which no file name can hold",
                      source.empty() ? std::string() : full_host_path(source), 0, std::string(fix));
}

void set_drive(char letter, std::string folder) {
  drives()[upper(letter)] = std::move(folder);
}

void clear_drives() {
  drives().clear();
}

namespace {

// A DOS path made a host path as it is spelled: `base` is the part kept as it is, ending in a
// slash (or empty: the current folder), and `rest` the components below it that the letter case
// may be looked up for.
struct SpelledPath {
  std::string path;
  std::size_t base_length = 0;
  std::string_view base() const { return std::string_view(path).substr(0, base_length); }
  std::string_view rest() const { return std::string_view(path).substr(base_length); }
};

SpelledPath spell(std::string_view dos_path) {
  check_path_bytes(dos_path, "the file name", "correct the setting or the file that names it");
  std::string path(dos_path);
  for (char& c : path)
    if (c == '\\') c = '/';

  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    char letter = upper(path[0]);
    auto it = drives().find(letter);
    if (it == drives().end())
      raise_runtime_error(std::string("drive ") + letter +
                              ": is not mapped to a folder (set drive_" + letter +
                              " in vocast.ini): " + std::string(dos_path),
                          std::string(dos_path), 0,
                          std::string("set drive_") + letter +
                              " = the folder that drive stands for, in vocast.ini");
    std::string base = it->second;
    while (!base.empty() && base.back() == '/') base.pop_back();
    base += '/';
    std::string_view rest = std::string_view(path).substr(2);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::size_t base_length = base.size();
    return {base + std::string(rest), base_length};
  }
  if (!path.empty() && path.front() == '/') return {std::move(path), 1};
  return {std::move(path), 0};
}

}  // namespace

std::string spelled_path(std::string_view dos_path) {
  return spell(dos_path).path;
}

std::string host_path(std::string_view dos_path) {
  SpelledPath spelled = spell(dos_path);
  if (spelled.rest().empty() || exists(spelled.path)) return std::move(spelled.path);
  return resolve_case(std::string(spelled.base()), spelled.rest());
}

std::string full_host_path(std::string_view dos_path) {
  std::string path;
  try {
    path = host_path(dos_path);
  } catch (const RuntimeError&) {
    return std::string(dos_path);
  }
  return absolute_path(path);
}

std::string folder_of_host_path(const std::string& host_path) {
  const auto slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string absolute_path(const std::string& host_path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(host_path, ignored);
  return absolute.empty() ? host_path : absolute.lexically_normal().string();
}

std::string current_folder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool is_folder(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace host
