#include "host/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "host/dos_path.h"
#include "host/event_loop.h"
#include "host/fd.h"
#include "host/record_file.h"
#include "host/runtime_error.h"

namespace host {
namespace {

void write_all_at(int fd, std::string_view bytes, off_t offset, std::string_view name) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error("cannot write", name, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

// The files this process holds as LockedFiles, by device and inode.
std::set<std::pair<std::uint64_t, std::uint64_t>>& held_files() {
  static std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  return files;
}

// The same by the host paths they were opened by.
std::multiset<std::string>& held_paths() {
  static std::multiset<std::string> paths;
  return paths;
}

// The process's file mode creation mask (read by setting it and putting it back: the door has
// one thread).
mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void sync_file(int fd, std::string_view name) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) raise_file_error("cannot make durable", name, errno);
  }
}

std::string folder_of(std::string_view dos_path) {
  return folder_of_host_path(host_path(dos_path));
}

void sync_folder(const std::string& host_folder) {
  Fd fd(::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) raise_file_error("cannot open", host_folder, errno);
  sync_file(fd.get(), host_folder);
}

std::vector<std::string> folder_entries(const std::string& host_folder) {
  std::optional<std::vector<std::string>> names = folder_entries_if_there(host_folder);
  if (!names) raise_file_error("cannot read the folder", host_folder, ENOENT);
  return std::move(*names);
}

std::optional<std::vector<std::string>> folder_entries_if_there(const std::string& host_folder) {
  // One open and reads of its entries until the end: no status of the folder, which the C
  // library's opendir asks for (on a network file system each call is a round trip).
  Fd fd(::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) return std::nullopt;
  if (fd.get() < 0) raise_file_error("cannot read the folder", host_folder, errno);
  std::vector<std::string> names;
  alignas(8) char buffer[16384];
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_file_error("cannot read the folder", host_folder, errno);
    if (got == 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      at += entry->d_reclen;
    }
  }
}

namespace {

// A wait for a whole-file lock that another process holds, made in the kernel (F_SETLKW) by a
// thread of its own, so that the door waits in the event loop meanwhile: the caller's line, the
// watchers and the board's signals are served, and nothing spins. The thread owns the descriptor
// while it waits; it wakes the loop through an eventfd when the lock is taken (the descriptor then
// goes back to the door) or the wait failed. A wait the door gave up goes on in the thread, which
// lets the lock go at once should it still get it, and closes the descriptor.
struct LockWait {
  std::mutex mutex;
  int fd = -1;  // the file, owned by whoever the wait leaves it with
  int wake = -1;
  bool done = false;
  int error = 0;           // errno of a wait that failed
  bool abandoned = false;  // the door went on without the lock
  ~LockWait() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }
};

// Waits for the lock on `fd` until the monotonic `deadline`. True with the lock taken and `fd`
// still the caller's; false at the deadline, with `fd` handed to the wait (and set to -1).
bool wait_for_lock(int& fd, Millis deadline, std::string_view name) {
  auto wait = std::make_shared<LockWait>();
  wait->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wait->wake < 0) raise_file_error("cannot wait for the lock of", name, errno);
  wait->fd = std::exchange(fd, -1);

  // The thread takes no signal: the board's signals stay with the event loop's signal pipe.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread([wait] {
    struct flock lock = whole_file(F_WRLCK);
    int result;
    do {
      result = ::fcntl(wait->fd, F_SETLKW, &lock);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    std::lock_guard<std::mutex> guard(wait->mutex);
    wait->done = true;
    wait->error = error;
    if (result == 0 && wait->abandoned) {
      struct flock unlock = whole_file(F_UNLCK);
      ::fcntl(wait->fd, F_SETLK, &unlock);
    }
    const std::uint64_t one = 1;
    (void)!::write(wait->wake, &one, sizeof one);
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  EventLoop& loop = event_loop();
  const int id = loop.add_input(wait->wake, {});  // only wakes the loop
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(wait->mutex);
      if (wait->done) break;
    }
    if (clock().monotonic() >= deadline) break;
    loop.wait_until(deadline);
  }
  loop.remove_input(id);

  std::lock_guard<std::mutex> guard(wait->mutex);
  if (!wait->done) {
    wait->abandoned = true;
    return false;
  }
  fd = std::exchange(wait->fd, -1);
  if (wait->error != 0) raise_file_error("cannot lock", name, wait->error);
  return true;
}

// Takes the lock on all of `fd` when no other process holds one; false when one does.
bool try_lock(int fd, std::string_view dos_path) {
  struct flock lock = whole_file(F_WRLCK);
  while (fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno == EACCES || errno == EAGAIN) return false;
    if (errno != EINTR) raise_file_error("cannot lock", dos_path, errno);
  }
  return true;
}

// Whether the file locked as `fd` still has its name: the holder this process waited for may have
// removed it, and the name may stand for a new file now. `st` gets the file's status. On a
// network file system the link count may be a client's copy, up to its attribute timeout old
// (GlusterFS: a second by default), so a file removed on another host can pass for named: a
// caller may take it for less work saved, never for leave to remove the name (see the transfer
// journal's retire_journal).
bool still_named(int fd, std::string_view dos_path, struct stat& st) {
  if (fstat(fd, &st) != 0) raise_file_error("cannot read", dos_path, errno);
  return st.st_nlink != 0;
}

}  // namespace

std::optional<LockedFile> LockedFile::open(std::string_view dos_path, bool create, Millis wait) {
  for (;;) {
    OpenedFile opened;
    const int raw = open_plain_file(dos_path, O_RDWR | (create ? O_CREAT : 0), !create, &opened);
    if (raw < 0) return std::nullopt;
    Fd fd(raw);
    if (!take_lock(fd.get(), whole_file(F_WRLCK), wait, dos_path)) {
      raise_files_busy(std::string(dos_path), full_host_path(dos_path));
    }
    struct stat st;
    if (still_named(fd.get(), dos_path, st))
      return LockedFile(fd.release(), std::move(opened.path), st);
  }
}

std::optional<LockedFile> LockedFile::open_within(std::string_view dos_path, Millis deadline) {
  for (;;) {
    OpenedFile opened;
    Fd fd(open_plain_file(dos_path, O_RDWR | O_CREAT, false, &opened));
    // Taken at once when it is free; otherwise waited for in the event loop. The first try does
    // not wait at all: a wait cut short would leave a network file system a request it may
    // still grant.
    if (!try_lock(fd.get(), dos_path)) {
      int waited = fd.release();
      if (!wait_for_lock(waited, deadline, dos_path)) return std::nullopt;
      fd.reset(waited);
    }
    struct stat st;
    if (still_named(fd.get(), dos_path, st))
      return LockedFile(fd.release(), std::move(opened.path), st);
  }
}

std::optional<LockedFile> LockedFile::open_exact(const std::string& host_path, bool create,
                                                 Millis wait) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  for (;;) {
    Fd fd(::open(host_path.c_str(), kFlags | (create ? O_CREAT : 0), 0666));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT) return std::nullopt;
      // What stands there is refused the way every open of the door refuses it.
      if (error != ENOENT) Fd refused(open_plain_file(host_path, kFlags & O_RDWR, true));
      raise_file_error("cannot open", host_path, error);
    }
    if (!take_lock(fd.get(), whole_file(F_WRLCK), wait, host_path)) {
      raise_files_busy(host_path, full_host_path(host_path));
    }
    struct stat st;
    if (!still_named(fd.get(), host_path, st)) continue;
    if (!S_ISREG(st.st_mode)) {
      Fd refused(open_plain_file(host_path, O_RDONLY));
      raise_file_error("cannot open", host_path, EINVAL);
    }
    return LockedFile(fd.release(), host_path, st);
  }
}

LockedFile::LockedFile(int fd, std::string path, const struct stat& status)
    : fd_(fd),
      device_(static_cast<std::uint64_t>(status.st_dev)),
      inode_(static_cast<std::uint64_t>(status.st_ino)),
      path_(std::move(path)) {
  held_files().insert({device_, inode_});
  held_paths().insert(path_);
}

LockedFile::~LockedFile() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
  if (fd_ < 0) return;
  held_files().erase({device_, inode_});
  held_paths().erase(held_paths().find(path_));
  // Closing it lets go of its lock: no unlock of its own.
  ::close(fd_);
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      length_(other.length_),
      path_(other.path_) {}

bool LockedFile::held_here(std::string_view dos_path) {
  struct stat st;
  if (::stat(host_path(dos_path).c_str(), &st) != 0) return false;
  return held_files().contains(
      {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

bool LockedFile::held_at(const std::string& host_path) {
  return held_paths().contains(host_path);
}

std::string LockedFile::read_all(std::size_t max_bytes) {
  // Read to the end, not to the length its status gave: on a network file system a client may
  // keep a file's status (its length, its links) for a while, so a length another host changed
  // is not taken from it.
  std::string bytes = read_to_end(fd_, 0, path_, max_bytes);
  length_ = bytes.size();
  return bytes;
}

void LockedFile::sync_own_folder() {
  if (folder_fd_ < 0) {
    const std::string folder = folder_of_host_path(path_);
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) raise_file_error("cannot open", folder, errno);
  }
  sync_file(folder_fd_, folder_of_host_path(path_));
}

void LockedFile::replace(std::string_view bytes) {
  overwrite(bytes);
  sync_file(fd_, path_);
  sync_own_folder();
}

void LockedFile::overwrite(std::string_view bytes) {
  write_all_at(fd_, bytes, 0, path_);
  // A file read whole and found no longer than the new bytes needs no cut.
  if (length_ > bytes.size() && ::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0)
    raise_file_error("cannot write", path_, errno);
  length_ = bytes.size();
}

void LockedFile::write_at(std::uint64_t offset, std::string_view bytes) {
  write_all_at(fd_, bytes, static_cast<off_t>(offset), path_);
  length_ = std::max<std::uint64_t>(length_, offset + bytes.size());
}

void LockedFile::replace_as(std::string_view bytes, const std::string& host_path) {
  overwrite(bytes);
  sync_file(fd_, path_);
  if (::rename(path_.c_str(), host_path.c_str()) != 0)
    raise_file_error("cannot rename", path_, errno);
  held_paths().erase(held_paths().find(path_));
  path_ = host_path;
  held_paths().insert(path_);
  // The new name's folder is the one made durable from now on.
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  sync_own_folder();
}

void LockedFile::remove() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    raise_file_error("cannot remove", path_, errno);
  sync_own_folder();
}

void LockedFile::clear() {
  if (::ftruncate(fd_, 0) != 0) raise_file_error("cannot write", path_, errno);
  length_ = 0;
  sync_file(fd_, path_);
}

ReplacementFile::ReplacementFile(std::string_view dos_path)
    : dos_path_(dos_path), path_(spelled_path(dos_path)) {
  // As spelled first: nearly every file replaced exists so, and then needs no look-up of its
  // letter case (one look in all).
  struct stat old {};
  bool existed = ::lstat(path_.c_str(), &old) == 0;
  if (!existed && errno == ENOENT) {
    const std::string found = host_path(dos_path);
    if (found != path_) {
      path_ = found;
      existed = ::lstat(path_.c_str(), &old) == 0;
    }
  }
  if (!existed && errno != ENOENT) raise_file_error("cannot write", dos_path, errno);
  if (existed && S_ISLNK(old.st_mode)) {
    raise_runtime_error("cannot write " + dos_path_ + ": it is a symbolic link",
                        full_host_path(dos_path), ELOOP,
                        "the door writes its files in the game folder itself and follows no "
                        "link in a file's place: put the file itself there");
  }
  if (existed && !S_ISREG(old.st_mode)) {
    // Refused the way every open of the door refuses what is not a plain file.
    Fd refused(open_plain_file(dos_path, O_RDONLY));
    raise_file_error("cannot write", dos_path, EINVAL);
  }
  folder_ = folder_of_host_path(path_);
  const auto slash = path_.find_last_of('/');
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  for (int n = 0;; ++n) {
    temp_ =
        folder_ + "/." + name + ".vocast-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    fd_ =
        ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || n == 99) raise_file_error("cannot write", dos_path, errno);
  }
  if (existed) {
    // The owner and group only where this process may give them; the permissions always. Each
    // only when the new file does not have them already (nearly always it does: the door made
    // the old one too).
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Not the owner: the file is this process's own from now on.
    }
    if ((old.st_mode & 07777) != (0666 & ~process_umask()) &&
        ::fchmod(fd_, old.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd_);
      ::unlink(temp_.c_str());
      fd_ = -1;
      raise_file_error("cannot write", dos_path, error);
    }
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacementFile::write(std::string_view bytes) {
  write_all_at(fd_, bytes, 0, dos_path_);
  sync_file(fd_, dos_path_);
}

void ReplacementFile::put_in_place() {
  if (::rename(temp_.c_str(), path_.c_str()) != 0)
    raise_file_error("cannot write", dos_path_, errno);
  temp_.clear();
  sync_folder(folder_);
}

void write_text_file(std::string_view dos_path, std::string_view bytes) {
  ReplacementFile file(dos_path);
  file.write(bytes);
  file.put_in_place();
}

std::uint64_t file_length(std::string_view dos_path) {
  struct stat st;
  // As spelled first: nearly every file exists so, and then needs no look-up of its letter case.
  if (::stat(spelled_path(dos_path).c_str(), &st) == 0)
    return static_cast<std::uint64_t>(st.st_size);
  if (::stat(host_path(dos_path).c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    raise_file_error("cannot read", dos_path, errno);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::string read_from_or_empty(std::string_view dos_path, std::uint64_t offset,
                               std::size_t max_bytes) {
  Fd fd(host::open_plain_file(dos_path, O_RDONLY, true));
  if (fd.get() < 0) return {};
  return read_to_end(fd.get(), offset, dos_path, max_bytes);
}

std::uint64_t append_durably(std::string_view dos_path, std::string_view bytes) {
  Fd fd(host::open_plain_file(dos_path, O_WRONLY | O_CREAT | O_APPEND));
  std::uint64_t at = 0;
  bool first = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error("cannot write", dos_path, errno);
    }
    if (first) {
      off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
      if (end < 0) raise_file_error("cannot write", dos_path, errno);
      at = static_cast<std::uint64_t>(end - n);
      first = false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  sync_file(fd.get(), dos_path);
  // A file written from its start may be new: its name in the folder is made durable too.
  if (at == 0) sync_folder(folder_of(dos_path));
  return at;
}

bool take_back_append(std::string_view dos_path, std::uint64_t offset, std::string_view bytes) {
  // A link in the file's place was never appended to (the door writes through none): nothing of
  // ours is there.
  struct stat st;
  if (::lstat(host_path(dos_path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  Fd fd(host::open_plain_file(dos_path, O_RDWR, true));
  if (fd.get() < 0) return offset == 0;
  const std::string tail = read_to_end(fd.get(), offset, dos_path, kListTextBytes);
  if (tail.size() > bytes.size() || bytes.substr(0, tail.size()) != tail) return false;
  if (tail.empty()) return true;
  if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0)
    raise_file_error("cannot write", dos_path, errno);
  sync_file(fd.get(), dos_path);
  return true;
}

}  // namespace host
