#include "door/file_system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>

#include "host/record_file.h"
#include "host/runtime_error.h"

namespace door {
namespace {

// mountinfo writes a blank, a tab, a line end and a backslash in a path as \040, \011, \012, \134.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view code = text.substr(i + 1, 3);
      if (code.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(
            static_cast<char>((code[0] - '0') * 64 + (code[1] - '0') * 8 + code[2] - '0'));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Whether mount point `point` is `path` or a folder above it.
bool holds_path(std::string_view point, std::string_view path) {
  if (point == "/") return true;
  return path.substr(0, point.size()) == point &&
         (path.size() == point.size() || path[point.size()] == '/');
}

bool has_option(std::string_view options, std::string_view option) {
  std::size_t at = 0;
  while (at <= options.size()) {
    const std::size_t end = std::min(options.find(',', at), options.size());
    if (options.substr(at, end - at) == option) return true;
    at = end + 1;
  }
  return false;
}

// The value of "name=value" among comma-separated options, or nothing.
std::optional<std::string> option_value(std::string_view options, std::string_view name) {
  std::size_t at = 0;
  while (at <= options.size()) {
    const std::size_t end = std::min(options.find(',', at), options.size());
    const std::string_view option = options.substr(at, end - at);
    if (option.size() > name.size() && option.substr(0, name.size()) == name &&
        option[name.size()] == '=') {
      return std::string(option.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool gluster_true(std::string_view value) {
  return value == "enable" || value == "on" || value == "yes" || value == "true" || value == "1";
}

bool gluster_false(std::string_view value) {
  return value == "disable" || value == "off" || value == "no" || value == "false" || value == "0";
}

// A translator of a volume graph: its type and options.
struct Translator {
  std::string type;
  std::map<std::string, std::string> options;
};

std::vector<Translator> parse_volfile(std::string_view volfile) {
  std::vector<Translator> graph;
  bool inside = false;
  std::string_view line;
  while (host::take_text_line(volfile, line)) {
    const std::vector<std::string_view> w = host::text_words(line);
    if (w.empty()) continue;
    if (w[0] == "volume") {
      graph.emplace_back();
      inside = true;
    } else if (w[0] == "end-volume") {
      inside = false;
    } else if (inside && w[0] == "type" && w.size() >= 2) {
      graph.back().type = std::string(w[1]);
    } else if (inside && w[0] == "option" && w.size() >= 3) {
      graph.back().options[std::string(w[1])] = std::string(w[2]);
    }
  }
  return graph;
}

std::string reason(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::optional<Mount> mount_holding(std::string_view mountinfo, std::string_view path) {
  std::optional<Mount> best;
  std::string_view line;
  while (host::take_text_line(mountinfo, line)) {
    const std::vector<std::string_view> w = host::text_words(line);
    // id parent major:minor root point options [optional fields...] - type source super-options
    std::size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    if (w.size() < 6 || dash + 2 >= w.size()) continue;
    Mount mount;
    mount.point = unescape(w[4]);
    if (!holds_path(mount.point, path)) continue;
    if (best && mount.point.size() < best->point.size()) continue;
    mount.type = std::string(w[dash + 1]);
    mount.source = unescape(w[dash + 2]);
    mount.options = std::string(w[5]);
    if (dash + 3 < w.size()) mount.options += "," + std::string(w[dash + 3]);
    best = std::move(mount);
  }
  return best;
}

FileSystemKind kind_of(const Mount& mount) {
  const std::string& type = mount.type;
  if (type == "fuse.glusterfs" || type == "glusterfs") return FileSystemKind::GlusterFs;
  if (type == "nfs" || type == "nfs4") return FileSystemKind::Nfs;
  if (type == "ceph" || type == "fuse.ceph-fuse" || type == "fuse.ceph") {
    return FileSystemKind::CephFs;
  }
  static const char* const kNetwork[] = {"cifs",   "smb3",     "smbfs", "9p",    "afs",
                                         "coda",   "lustre",   "gpfs",  "ocfs2", "gfs2",
                                         "beegfs", "virtiofs", "fuse"};
  for (const char* network : kNetwork) {
    if (type == network) return FileSystemKind::OtherNetwork;
  }
  if (type.rfind("fuse.", 0) == 0 || type.rfind("fuseblk", 0) == 0) {
    return FileSystemKind::OtherNetwork;
  }
  return FileSystemKind::Local;
}

std::vector<Requirement> gluster_requirements(std::string_view cmdline, std::string_view volfile) {
  using State = Requirement::State;
  std::vector<Requirement> out;

  // The kernel's page cache of a FUSE mount serves reads that no lock covers.
  State direct = State::NotVisible;
  if (!cmdline.empty()) {
    direct = State::Missing;
    const std::string_view key = "--direct-io-mode=";
    const std::size_t at = cmdline.find(key);
    if (at != std::string_view::npos) {
      const std::string_view rest = cmdline.substr(at + key.size());
      const std::size_t end = rest.find_first_of(" \"\t\n");
      if (gluster_true(rest.substr(0, end))) direct = State::Holds;
    }
  }
  out.push_back({"mount option direct-io-mode=enable", direct});

  // The client's caching translators: each one present keeps bytes or lengths no lock covers.
  const std::vector<Translator> graph = parse_volfile(volfile);
  static const std::pair<const char*, const char*> kCaches[] = {
      {"performance.write-behind", "performance/write-behind"},
      {"performance.quick-read", "performance/quick-read"},
      {"performance.io-cache", "performance/io-cache"},
      {"performance.read-ahead", "performance/read-ahead"},
      {"performance.stat-prefetch", "performance/md-cache"},
      {"performance.open-behind", "performance/open-behind"},
      {"performance.readdir-ahead", "performance/readdir-ahead"},
  };
  for (const auto& [option, type] : kCaches) {
    State state = State::NotVisible;
    if (!graph.empty()) {
      state = State::Holds;
      for (const Translator& t : graph) {
        if (t.type == type) state = State::Missing;
      }
    }
    out.push_back({std::string("volume option ") + option + " off", state});
  }
  // Eager locking lets a client keep the replicas' internal lock and its view past an unlock.
  State eager = State::NotVisible;
  if (!graph.empty()) {
    eager = State::Holds;
    for (const Translator& t : graph) {
      if (t.type != "cluster/replicate" && t.type != "cluster/disperse") continue;
      const auto option = t.options.find("eager-lock");
      if (option == t.options.end() || !gluster_false(option->second)) eager = State::Missing;
    }
  }
  out.push_back({"volume option cluster.eager-lock off", eager});
  // How soon the bricks drop a lost client's locks is set on the bricks alone.
  out.push_back(
      {"volume options server.keepalive-time 2, server.keepalive-interval 1, "
       "server.keepalive-count 3, server.tcp-user-timeout 5 (set before the hosts "
       "mount)",
       State::NotVisible});
  return out;
}

std::vector<Requirement> nfs_requirements(const Mount& mount) {
  using State = Requirement::State;
  std::vector<Requirement> out;
  const std::string& options = mount.options;
  // Record locks must go to the server: NFSv4 carries them itself, v2 and v3 need the lock
  // manager; "nolock" or a local_lock other than none keeps them on this host.
  const std::optional<std::string> local_lock = option_value(options, "local_lock");
  const bool local = has_option(options, "nolock") || (local_lock && *local_lock != "none");
  out.push_back({"record locks sent to the server (no nolock, local_lock=none)",
                 local ? State::Missing : State::Holds});
  const std::optional<std::string> version = option_value(options, "vers");
  const bool v4 = mount.type == "nfs4" || (version && version->rfind('4', 0) == 0);
  out.push_back({"NFS version 4 (vers=4.1 or later)", v4 ? State::Holds : State::Missing});
  // Without attribute caching every open and every lock sees the file's length as it is.
  const bool no_cache = has_option(options, "noac") || (option_value(options, "acregmin") == "0" &&
                                                        option_value(options, "acregmax") == "0");
  out.push_back({"mount option actimeo=0 or noac", no_cache ? State::Holds : State::Missing});
  return out;
}

FolderFileSystem inspect_folder(const std::string& folder) {
  FolderFileSystem out;
  char resolved[PATH_MAX];
  const std::string path = realpath(folder.c_str(), resolved) ? resolved : folder;
  if (std::optional<Mount> mount =
          mount_holding(host::read_file_or_empty("/proc/self/mountinfo"), path)) {
    out.mount = std::move(*mount);
  }
  out.kind = kind_of(out.mount);
  switch (out.kind) {
    case FileSystemKind::Local:
      break;
    case FileSystemKind::GlusterFs:
      out.requirements = gluster_requirements(
          host::read_file_or_empty(out.mount.point + "/.meta/cmdline"),
          host::read_file_or_empty(out.mount.point + "/.meta/graphs/active/volfile"));
      break;
    case FileSystemKind::Nfs:
      out.requirements = nfs_requirements(out.mount);
      break;
    case FileSystemKind::CephFs:
      out.requirements.push_back(
          {"record locks and caches kept coherent by the metadata servers (nothing to set)",
           Requirement::State::NotVisible});
      break;
    case FileSystemKind::OtherNetwork:
      out.requirements.push_back({"a file system known to keep record locks coherent across hosts",
                                  Requirement::State::Missing});
      break;
  }
  return out;
}

std::string lock_append_round_trip(const std::string& folder) {
  const std::string path =
      folder + "/.vocast-check-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return reason("cannot make a scratch file " + path, errno);
  std::string failed;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const std::string line = "lock and append\n";
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    failed = reason("cannot lock " + path, errno);
  } else {
    for (int i = 0; i < 2 && failed.empty(); ++i) {
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        failed = reason("cannot append to " + path, errno);
      }
    }
    char back[64] = {};
    if (failed.empty() &&
        (::pread(fd, back, sizeof back, 0) != 2 * static_cast<ssize_t>(line.size()) ||
         std::string_view(back, 2 * line.size()) != line + line)) {
      failed = "two appends to " + path + " did not read back as written";
    }
    lock.l_type = F_UNLCK;
    if (fcntl(fd, F_SETLK, &lock) != 0 && failed.empty()) {
      failed = reason("cannot unlock " + path, errno);
    }
  }
  ::close(fd);
  if (::unlink(path.c_str()) != 0 && failed.empty()) {
    failed = reason("cannot remove " + path, errno);
  }
  return failed;
}

}  // namespace door
