#include "sysop/watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/dos_path.h"
#include "host/event_loop.h"
#include "host/hash.h"
#include "sysop/console.h"
#include "sysop/console_view.h"

namespace sysop {

namespace {

// Bytes from the typing watcher that may wait for the door to read them as keys; more are lost
// (a watcher pasting a book while the door is busy).
constexpr std::size_t kMaxPendingKeys = 4096;

// Reads per wake-up from one watcher, so that a watcher sending without pause cannot hold the door.
constexpr int kMaxReadsPerWake = 8;

std::string error_text(int error) {
  return std::strerror(error);
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// What a connection to an existing socket file shows: a live door, or a file left behind.
enum class Probe { Live, Stale, Gone };

// Sends the refusal line (without waiting: a watcher that cannot take it loses it) and closes.
void refuse(int fd, const std::string& why) {
  const std::string line = std::string(kRefusal) + why + "\r\n";
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// The descriptors this process may have open at most.
int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > INT_MAX)
    return INT_MAX;
  return static_cast<int>(limit.rlim_cur);
}

Probe probe(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Probe::Live;  // cannot tell: leave the file alone
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (result == 0 || error == EAGAIN || error == EINPROGRESS) return Probe::Live;
  if (error == ECONNREFUSED) return Probe::Stale;
  if (error == ENOENT) return Probe::Gone;
  return Probe::Live;
}

}  // namespace

std::string default_watch_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? std::string(runtime) + "/vocast"
                                      : "/tmp/vocast-" + std::to_string(::geteuid());
}

std::string default_watch_socket(int node, const std::string& node_folder) {
  // A hash of the path: short, the same in every program and on every run.
  const std::uint64_t hash = host::fnv1a(node_folder);
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return default_watch_folder() + "/vocast-node" + std::to_string(node) + "-" + id + ".sock";
}

namespace {

// The paths of the Unix sockets that listen on this machine (in this network namespace).
std::vector<std::string> listening_socket_paths() {
  std::vector<std::string> paths;
  const int fd = ::open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return paths;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Num RefCount Protocol Flags Type St Inode Path; the flag 00010000 marks a listening socket.
  std::size_t start = text.find('\n');
  while (start != std::string::npos && start + 1 < text.size()) {
    const std::size_t end = text.find('\n', start + 1);
    const std::string line =
        text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    std::size_t at = 0;
    std::string fields[7];
    bool whole = true;
    for (std::string& field : fields) {
      at = line.find_first_not_of(' ', at);
      if (at == std::string::npos) {
        whole = false;
        break;
      }
      const std::size_t stop = line.find(' ', at);
      field = line.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
      at = stop;
    }
    if (!whole || at == std::string::npos || fields[3] != "00010000") continue;
    const std::size_t path = line.find_first_not_of(' ', at);
    if (path != std::string::npos && line[path] == '/') paths.push_back(line.substr(path));
  }
  return paths;
}

}  // namespace

std::vector<FoundSocket> find_watch_sockets(int node, const std::string& node_folder) {
  const std::string own = default_watch_socket(node, node_folder);
  const std::string name = own.substr(own.find_last_of('/') + 1);

  struct Candidate {
    std::string path;
    bool listed;  // the system lists it as listening
  };
  std::vector<Candidate> candidates{{own, false}};
  for (std::string& path : listening_socket_paths())
    if (path.size() > name.size() && path.ends_with("/" + name))
      candidates.push_back({std::move(path), true});
  std::vector<long> users{static_cast<long>(::geteuid())};
  struct stat folder_info {};
  if (::stat(node_folder.c_str(), &folder_info) == 0) users.push_back(folder_info.st_uid);
  for (const long uid : users) {
    candidates.push_back({"/run/user/" + std::to_string(uid) + "/vocast/" + name, false});
    candidates.push_back({"/tmp/vocast-" + std::to_string(uid) + "/" + name, false});
  }

  std::vector<FoundSocket> found;
  for (const Candidate& candidate : candidates) {
    const std::string& path = candidate.path;
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.path == path; }))
      continue;
    struct stat folder {};
    const bool folder_seen = ::stat(host::folder_of_host_path(path).c_str(), &folder) == 0;
    struct stat socket {};
    if (::lstat(path.c_str(), &socket) != 0) {
      // Listening in a folder closed to this process: there, but out of reach.
      if (errno == EACCES && candidate.listed)
        found.push_back({path, false, folder_seen ? static_cast<long>(folder.st_uid) : -1});
      continue;
    }
    // As the door makes its default folder: its owner's, and no one else may put a socket there.
    if (!S_ISSOCK(socket.st_mode) || !folder_seen || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != socket.st_uid || (folder.st_mode & 022) != 0)
      continue;
    found.push_back({path, true, static_cast<long>(folder.st_uid)});
  }
  return found;
}

// The keys of the typing watcher, as keys of the node's keyboard. The bytes are read by the
// endpoint when they arrive (so a watcher never keeps the event loop awake) and decoded like the
// sysop's terminal's when the door asks for a key. They outlive the watcher that sent them.
class WatchEndpoint::Keys : public KeySource {
 public:
  std::string read_key() override { return take_key(pending_); }
  void add(const char* bytes, std::size_t size) {
    const std::size_t room =
        pending_.size() < kMaxPendingKeys ? kMaxPendingKeys - pending_.size() : 0;
    pending_.append(bytes, std::min(size, room));
  }

 private:
  std::string pending_;
};

// One accepted watcher: its socket, the console drawn on it, and its place in the event loop.
struct WatchEndpoint::Watcher {
  class View : public ConsoleView {
   public:
    explicit View(int fd) : fd_(fd), terminal_(fd, TerminalView::WhenFull::GiveUp) {}
    void present(const Console& console) override {
      if (terminal_.broken()) return;
      terminal_.present(console);
      // A watcher that has fallen behind is dropped at the next turn of the event loop, which
      // this wakes (the view cannot leave the console while the console is presenting).
      if (terminal_.broken()) ::shutdown(fd_, SHUT_RDWR);
    }
    bool broken() const { return terminal_.broken(); }

   private:
    int fd_;
    TerminalView terminal_;
  };

  explicit Watcher(int socket) : fd(socket), view(std::make_unique<View>(socket)) {}
  int fd;
  int loop_id = 0;
  bool typing = false;
  std::unique_ptr<View> view;
};

WatchEndpoint::WatchEndpoint() : keys_(std::make_unique<Keys>()) {}

WatchEndpoint::~WatchEndpoint() {
  close();
}

bool WatchEndpoint::open(const std::string& path) {
  close();
  problem_.clear();
  const auto fail = [this](std::string why) {
    problem_ = std::move(why);
    return false;
  };

  sockaddr_un address;
  if (!fill_address(path, address))
    return fail("the socket path \"" + path + "\" is empty or too long");

  // The folder: made owner-only when missing. The default folder must be the door's own and
  // closed to everyone else, since anyone who can write there could put a socket of their own.
  const std::string folder = host::folder_of_host_path(path);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot make the folder " + folder + ": " + error_text(errno));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return fail(folder + " is not a folder");
  if (default_watch_folder() == folder && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0))
    return fail("the folder " + folder + " is not the door's own with mode 0700");

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + error_text(errno));
  const auto bind_socket = [&] {
    const mode_t old_mask = ::umask(0177);  // the file is made 0600
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(old_mask);
    errno = error;
    return result == 0;
  };
  bool bound = bind_socket();
  for (int attempt = 0; !bound && errno == EADDRINUSE && attempt < 3; ++attempt) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) {
      bound = bind_socket();  // gone meanwhile
      continue;
    }
    if (!S_ISSOCK(existing.st_mode)) {
      ::close(fd);
      return fail(path + " exists and is not a socket");
    }
    const Probe found = probe(address);
    if (found == Probe::Live) {
      ::close(fd);
      return fail("another door is listening at " + path);
    }
    // Left behind by a run that ended without removing it.
    if (found == Probe::Stale) ::unlink(path.c_str());
    bound = bind_socket();
  }
  if (!bound) {
    const int error = errno;
    ::close(fd);
    return fail("cannot listen at " + path + ": " + error_text(error));
  }
  // The umask made it 0600 as it was bound; it is not changed by name afterwards (a link put in
  // its place meanwhile would pass the change on to whatever it points to), only looked at.
  struct stat made {};
  if (::lstat(path.c_str(), &made) != 0 || !S_ISSOCK(made.st_mode) || (made.st_mode & 077) != 0 ||
      ::listen(fd, 8) != 0) {
    // What stands at the path now is not the socket this door made: it is left alone.
    const int error = S_ISSOCK(made.st_mode) ? errno : EEXIST;
    if (S_ISSOCK(made.st_mode)) ::unlink(path.c_str());
    ::close(fd);
    return fail("cannot listen at " + path + ": " + error_text(error));
  }

  listen_fd_ = fd;
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  path_ = path;
  dev_ = made.st_dev;
  ino_ = made.st_ino;
  listen_id_ = host::event_loop().add_input(listen_fd_, [this](short) { accept_watchers(); });
  keyboard().attach(keys_.get());
  return true;
}

void WatchEndpoint::close() {
  // The socket goes first, so that a watcher told of the end finds no door there any more.
  if (listen_fd_ >= 0) {
    keyboard().detach(keys_.get());
    host::event_loop().remove_input(listen_id_);
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (reserve_fd_ >= 0) ::close(reserve_fd_);
    reserve_fd_ = -1;
    // Only the file this endpoint made: another door may have taken the path over since.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_)
      ::unlink(path_.c_str());
    path_.clear();
  }
  while (!watchers_.empty()) drop(watchers_.front().get());
}

void WatchEndpoint::accept_watchers() {
  drop_broken();
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // The connection would stay waiting and wake the loop again at once: it is taken with
        // the reserve descriptor and refused.
        if (refuse_with_reserve("the door has no descriptor to spare for a watcher")) continue;
        // Not even that: no more listening until a watcher leaves, rather than waking for good.
        host::event_loop().remove_input(listen_id_);
        listen_id_ = 0;
      }
      return;  // nothing more waiting
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
      ::close(fd);  // not the door's own user, nor root
      continue;
    }
    if (watchers_.size() >= kMaxWatchers) {
      refuse(fd, "this node has " + std::to_string(kMaxWatchers) +
                     " watchers already, the most it takes; try again when one has left");
      continue;
    }
    if (fd > descriptor_limit() - kDescriptorsKept) {
      refuse(fd,
             "the door keeps its last descriptors for the caller's visit; try again when a "
             "watcher has left, or raise the door's limit of open files (ulimit -n)");
      continue;
    }
    watchers_.push_back(std::make_unique<Watcher>(fd));
    Watcher* watcher = watchers_.back().get();
    watcher->typing = std::none_of(watchers_.begin(), watchers_.end(),
                                   [](const auto& other) { return other->typing; });
    watcher->loop_id = host::event_loop().add_input(
        fd, [this, watcher](short revents) { on_watcher_input(watcher, revents); });
    // The whole console at once, then its changes with every present.
    watcher->view->present(console());
    if (watcher->view->broken()) {
      drop(watcher);
      continue;
    }
    console().attach(watcher->view.get());
  }
}

bool WatchEndpoint::refuse_with_reserve(const std::string& why) {
  if (reserve_fd_ < 0) return false;
  ::close(reserve_fd_);
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) refuse(fd, why);
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

void WatchEndpoint::on_watcher_input(Watcher* watcher, short revents) {
  // An error (a watcher that left with the door's output unread) is found by recv below, after
  // the keys it sent before it left.
  if (watcher->view->broken() || (revents & POLLNVAL)) {
    drop(watcher);
    return;
  }
  char bytes[1024];
  for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
    const ssize_t n = ::recv(watcher->fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      // A watcher that watches only is read all the same, and its bytes are ignored.
      if (watcher->typing) keys_->add(bytes, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    drop(watcher);  // the watcher has gone
    return;
  }
}

void WatchEndpoint::drop(Watcher* watcher) {
  auto it = std::find_if(watchers_.begin(), watchers_.end(),
                         [watcher](const auto& w) { return w.get() == watcher; });
  if (it == watchers_.end()) return;
  std::unique_ptr<Watcher> gone = std::move(*it);
  watchers_.erase(it);
  console().detach(gone->view.get());
  gone->view.reset();  // leaves the watcher's terminal tidy when it still listens
  host::event_loop().remove_input(gone->loop_id);
  ::close(gone->fd);
  // The keys go to the watcher that has been there longest.
  if (gone->typing && !watchers_.empty()) watchers_.front()->typing = true;
  // A descriptor is free again: listening goes on where a shortage had stopped it.
  if (listen_fd_ >= 0 && listen_id_ == 0) {
    if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listen_id_ = host::event_loop().add_input(listen_fd_, [this](short) { accept_watchers(); });
  }
}

void WatchEndpoint::drop_broken() {
  for (std::size_t i = 0; i < watchers_.size();) {
    if (watchers_[i]->view->broken()) {
      drop(watchers_[i].get());
    } else {
      ++i;
    }
  }
}

}  // namespace sysop
