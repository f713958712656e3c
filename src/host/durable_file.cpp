#include "host/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "host/dos_path.h"
#include "host/runtime_error.h"

namespace host {
namespace {

// The error names the file as the door spelled it; it carries the path that was tried.
[[noreturn]] void fail(std::string_view what, std::string_view name, int error) {
  raise_runtime_error(std::string(what) + " " + std::string(name) + ": " + std::strerror(error),
                      full_host_path(name), error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens a regular file; a folder or anything else that is not a plain file is refused. A missing
// file gives -1 when `missing_ok`.
int open_regular(const std::string& path, int flags, std::string_view name,
                 bool missing_ok = false) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT && missing_ok) return -1;
  if (fd < 0) fail("cannot open", name, errno);
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
  if (error != 0) {
    ::close(fd);
    fail("cannot open", name, error);
  }
  return fd;
}

void write_all_at(int fd, std::string_view bytes, off_t offset, std::string_view name) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", name, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

std::string read_from(int fd, off_t offset, std::string_view name) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", name, errno);
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
}

// The files this process holds as LockedFiles, by device and inode.
std::set<std::pair<std::uint64_t, std::uint64_t>>& held_files() {
  static std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  return files;
}

}  // namespace

void sync_file(int fd, std::string_view name) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) fail("cannot make durable", name, errno);
  }
}

std::string folder_of(std::string_view dos_path) {
  const std::string path = host_path(dos_path);
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string& host_folder) {
  Fd fd(::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open", host_folder, errno);
  sync_file(fd.get(), host_folder);
}

std::vector<std::string> folder_entries(const std::string& host_folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(host_folder.c_str()), closedir);
  if (!dir) fail("cannot read the folder", host_folder, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) fail("cannot read the folder", host_folder, errno);
  return names;
}

std::optional<LockedFile> LockedFile::open(std::string_view dos_path, bool create, Millis wait) {
  const std::string path = host_path(dos_path);
  for (;;) {
    int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (raw < 0) {
      if (errno == ENOENT && !create) return std::nullopt;
      fail("cannot open", dos_path, errno);
    }
    Fd fd(raw);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (!take_lock(fd.get(), lock, wait, dos_path)) {
      raise_runtime_error("the game's files are busy: " + std::string(dos_path) +
                              " stays locked by another process",
                          path, EAGAIN,
                          "a node on a host that is hung or cut off from the shared folder holds "
                          "it; its locks go once that host is restarted or cut off (see "
                          "docs/cluster.md)");
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) fail("cannot read", dos_path, errno);
    if (!S_ISREG(st.st_mode)) fail("cannot open", dos_path, EISDIR);
    // Removed by the holder this process waited for: the name may stand for a new file now.
    if (st.st_nlink == 0) continue;
    return LockedFile(fd.release(), path);
  }
}

LockedFile::LockedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  struct stat st;
  if (fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    held_files().insert({device_, inode_});
  }
}

LockedFile::~LockedFile() {
  if (fd_ < 0) return;
  held_files().erase({device_, inode_});
  ::close(fd_);
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      path_(std::move(other.path_)) {}

bool LockedFile::held_here(std::string_view dos_path) {
  struct stat st;
  if (::stat(host_path(dos_path).c_str(), &st) != 0) return false;
  return held_files().contains(
      {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

std::string LockedFile::read_all() const {
  return read_from(fd_, 0, path_);
}

void LockedFile::replace(std::string_view bytes) {
  write_all_at(fd_, bytes, 0, path_);
  if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) fail("cannot write", path_, errno);
  sync_file(fd_, path_);
  sync_folder(folder_of(path_));
}

void LockedFile::remove() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail("cannot remove", path_, errno);
  sync_folder(folder_of(path_));
}

void LockedFile::clear() {
  if (::ftruncate(fd_, 0) != 0) fail("cannot write", path_, errno);
  sync_file(fd_, path_);
}

std::uint64_t file_length(std::string_view dos_path) {
  struct stat st;
  if (::stat(host_path(dos_path).c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    fail("cannot read", dos_path, errno);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::string read_file_from(std::string_view dos_path, std::uint64_t offset) {
  Fd fd(open_regular(host_path(dos_path), O_RDONLY, dos_path, true));
  if (fd.get() < 0) return {};
  return read_from(fd.get(), static_cast<off_t>(offset), dos_path);
}

std::uint64_t append_durably(std::string_view dos_path, std::string_view bytes) {
  Fd fd(open_regular(host_path(dos_path), O_WRONLY | O_CREAT | O_APPEND, dos_path));
  std::uint64_t at = 0;
  bool first = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", dos_path, errno);
    }
    if (first) {
      off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
      if (end < 0) fail("cannot write", dos_path, errno);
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
  Fd fd(open_regular(host_path(dos_path), O_RDWR, dos_path, true));
  if (fd.get() < 0) return offset == 0;
  const std::string tail = read_from(fd.get(), static_cast<off_t>(offset), dos_path);
  if (tail.size() > bytes.size() || bytes.substr(0, tail.size()) != tail) return false;
  if (tail.empty()) return true;
  if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0) fail("cannot write", dos_path, errno);
  sync_file(fd.get(), dos_path);
  return true;
}

}  // namespace host
