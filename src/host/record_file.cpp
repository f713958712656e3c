#include "host/record_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/dos_path.h"
#include "host/fd.h"
#include "host/runtime_error.h"

namespace host {
namespace {

// What a file that is not a plain one is, for the message that refuses it.
const char* not_plain(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a FIFO (a named pipe)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a plain file";
}

}  // namespace

namespace {

// The status of the file open as `fd` (see Status); false with errno when it cannot be had.
bool file_status(int fd, Status status, struct stat& st) {
  if (status == Status::Exact) return ::fstat(fd, &st) == 0;
  struct statx known {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE | STATX_SIZE,
              &known) != 0) {
    return false;
  }
  st = {};
  st.st_mode = known.stx_mode;
  st.st_size = static_cast<off_t>(known.stx_size);
  return true;
}

}  // namespace

int open_plain_file(std::string_view dos_path, int flags, bool missing_ok, OpenedFile* opened,
                    Status status) {
  constexpr int kAlways = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // A file the door writes or makes is never reached through a symbolic link in its own place
  // (one planted there would have the door write, or create, whatever it points to); links
  // among the folders on its path are followed.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) flags |= O_NOFOLLOW;
  // Nearly every file exists as it is spelled: opened by that name it needs no look-up of its
  // letter case. When that open fails for any reason (a missing file, one of another letter case,
  // a refusal) the look-up and the open follow as if it had not been tried. It does not create:
  // a file of another letter case must be found before a new one would be made.
  std::string path = spelled_path(dos_path);
  int fd = (flags & O_EXCL) ? -1 : ::open(path.c_str(), (flags & ~O_CREAT) | kAlways);
  if (fd < 0) {
    path = host_path(dos_path);
    fd = ::open(path.c_str(), flags | kAlways, 0666);
  }
  const auto refuse = [&](mode_t mode) {
    if (S_ISDIR(mode)) raise_file_error("cannot open", dos_path, EISDIR);
    raise_runtime_error("cannot open " + std::string(dos_path) + ": " + not_plain(mode),
                        full_host_path(dos_path), 0,
                        "the door reads and writes only plain files: name one there, or put a "
                        "plain file in its place");
  };
  struct stat st;
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && missing_ok) return -1;
    if (error == ELOOP && (flags & O_NOFOLLOW) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      raise_runtime_error("cannot write " + std::string(dos_path) + ": it is a symbolic link",
                          full_host_path(dos_path), ELOOP,
                          "the door writes its files in the game folder itself and follows no "
                          "link in a file's place: put the file itself there");
    }
    // A FIFO without a reader refuses a writer (ENXIO): say what it is rather than why.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(st.st_mode);
    raise_file_error("cannot open", dos_path, error);
  }
  if (!file_status(fd, status, st)) {
    const int error = errno;
    ::close(fd);
    raise_file_error("cannot open", dos_path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(st.st_mode);
  }
  if (opened) {
    opened->path = std::move(path);
    opened->status = st;
  }
  return fd;
}

namespace {

void write_all(int fd, std::string_view bytes, std::string_view dos_path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error("cannot write", dos_path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A text file larger than its kind allows.
[[noreturn]] void too_large(std::string_view dos_path, std::size_t max_bytes) {
  raise_runtime_error(std::string(dos_path) + " is larger than " +
                          std::to_string(max_bytes / 1024) +
                          " KiB, more than a file of its kind holds",
                      full_host_path(dos_path), 0,
                      "check that the right file is named there; the bounds of each kind of "
                      "file are in the sysop's guide");
}

}  // namespace

std::string read_to_end(int fd, std::uint64_t offset, std::string_view dos_path,
                        std::size_t max_bytes, std::size_t known_length) {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset + data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error("cannot read", dos_path, errno);
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > max_bytes) too_large(dos_path, max_bytes);
    if (data.size() == known_length) return data;
  }
}

namespace {

// The first line of `held`, the text not yet taken, and how many bytes it takes with its end. A
// line ends at its first CR or LF; a CR LF is one end. Nothing while `held` has no whole line yet
// and more may come (not `at_end`): a CR last in it waits to say whether an LF follows; at the end
// a last line without an end is still a line.
bool take_text_line(std::string_view held, bool at_end, std::string_view& line, std::size_t& used) {
  if (held.empty()) return false;
  const void* lf = std::memchr(held.data(), '\n', held.size());
  std::size_t stop =
      lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - held.data()) : held.size();
  if (const void* cr = std::memchr(held.data(), '\r', stop))
    stop = static_cast<std::size_t>(static_cast<const char*>(cr) - held.data());
  if (stop == held.size()) {
    if (!at_end) return false;
    line = held;
    used = held.size();
    return true;
  }
  if (held[stop] == '\r' && stop + 1 == held.size() && !at_end) return false;
  line = held.substr(0, stop);
  used = stop + 1;
  if (held[stop] == '\r' && used < held.size() && held[used] == '\n') ++used;
  return true;
}

}  // namespace

std::vector<std::string> split_text_lines(const std::string& data) {
  std::vector<std::string> lines;
  std::string_view rest = data;
  std::string_view line;
  std::size_t used = 0;
  while (take_text_line(rest, true, line, used)) {
    lines.emplace_back(line);
    rest.remove_prefix(used);
  }
  return lines;
}

RecordFile::RecordFile(std::string_view dos_path, std::size_t record_length, Mode mode)
    : length_(record_length), name_(dos_path) {
  if (record_length == 0) raise_runtime_error("record length 0 for " + name_);
  const int access = mode == Mode::Read           ? O_RDONLY
                     : mode == Mode::DurableWrite ? O_RDWR | O_DSYNC
                                                  : O_RDWR;
  fd_ = open_plain_file(dos_path, access | O_CREAT);
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t RecordFile::record_count() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) raise_file_error("cannot read", name_, errno);
  // Counted in 64 bits: a 32-bit size_t holds no size past 4 GiB, but the count fits.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(st.st_size) / length_);
}

bool RecordFile::read(std::size_t number, std::string& out) const {
  std::vector<std::string> records = read_from(number, 1);
  if (records.empty()) return false;
  out = std::move(records.front());
  return true;
}

std::vector<std::string> RecordFile::read_from(std::size_t first, std::size_t count) const {
  if (first == 0 || count == 0) return {};
  std::string bytes(count * length_, '\0');
  std::size_t got = 0;
  const off_t offset = static_cast<off_t>(first - 1) * static_cast<off_t>(length_);
  while (got < bytes.size()) {
    ssize_t n =
        ::pread(fd_, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error("cannot read", name_, errno);
    }
    if (n == 0) break;  // the end of the file; a short last record is not a record
    got += static_cast<std::size_t>(n);
  }
  std::vector<std::string> records;
  for (std::size_t at = 0; at + length_ <= got; at += length_)
    records.push_back(bytes.substr(at, length_));
  return records;
}

void RecordFile::write(std::size_t number, std::string_view record) {
  if (number == 0 || record.size() != length_)
    raise_runtime_error("bad record " + std::to_string(number) + " of " +
                        std::to_string(record.size()) + " bytes for " + name_);
  const off_t offset = static_cast<off_t>(number - 1) * static_cast<off_t>(length_);
  std::size_t done = 0;
  while (done < record.size()) {
    ssize_t n = ::pwrite(fd_, record.data() + done, record.size() - done,
                         offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error("cannot write", name_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

struct flock RecordFile::record_range(std::size_t number, short type) const {
  if (number == 0) raise_runtime_error("no record 0 to lock in " + name_);
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(number - 1) * static_cast<off_t>(length_);
  lock.l_len = static_cast<off_t>(length_);
  return lock;
}

bool RecordFile::lock(std::size_t number, Millis wait) {
  return take_lock(fd_, record_range(number, F_WRLCK), wait, name_);
}

void RecordFile::unlock(std::size_t number) {
  struct flock lock = record_range(number, F_UNLCK);
  while (fcntl(fd_, F_SETLK, &lock) != 0) {
    if (errno != EINTR) raise_file_error("cannot unlock", name_, errno);
  }
}

void RecordFile::unlock_all() {
  struct flock all = whole_file(F_UNLCK);
  while (fcntl(fd_, F_SETLK, &all) != 0 && errno == EINTR) {
  }
}

TextLineReader::TextLineReader(std::string_view dos_path, std::size_t max_bytes, Extent extent)
    : dos_path_(dos_path), max_bytes_(max_bytes) {
  OpenedFile opened;
  fd_ = open_plain_file(dos_path, O_RDONLY, false, &opened,
                        extent == Extent::OpenLength ? Status::Cached : Status::Exact);
  // A small file is read whole into a buffer of its length and one byte more (the read that
  // finds its end needs no other); a larger one through a buffer of 64 KiB.
  const auto length = static_cast<std::uint64_t>(opened.status.st_size);
  if (extent == Extent::OpenLength && length <= max_bytes)
    open_length_ = static_cast<std::size_t>(length);
  if (length >= kBlock) {
    // The new buffer's pages are made in one call rather than by a page fault each as they are
    // first written (a kernel without MADV_POPULATE_WRITE leaves them to the faults).
    buffer_.reserve(kBlock);
    const auto page = static_cast<std::uintptr_t>(kPage);
    const auto first = (reinterpret_cast<std::uintptr_t>(buffer_.data()) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(buffer_.data()) + kBlock) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
  buffer_.resize(length < kBlock ? static_cast<std::size_t>(length) + 1 : kBlock);
}

TextLineReader::~TextLineReader() {
  ::close(fd_);
}

bool TextLineReader::fill() {
  if (at_end_) return false;
  // A file that grew after it was opened, beyond the buffer made for its length then.
  if (read_ >= buffer_.size() && buffer_.size() < kBlock) buffer_.resize(kBlock);
  const std::size_t held = end_ - begin_;
  if (buffer_.size() >= kBlock && held <= kCarry) {
    // The kernel's copy into the buffer runs several times slower when its destination stands
    // just past its source within a page (a few bytes to 31 further, on some CPUs): the bytes
    // read land where they keep a fixed distance to the file offset in their pages, half a page,
    // and the part held goes in front of them.
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.data() + kCarry);
    const std::size_t at = kCarry + ((read_ + kPage / 2 - address) & (kPage - 1));
    std::memmove(buffer_.data() + at - held, buffer_.data() + begin_, held);
    begin_ = at - held;
    end_ = at;
  } else {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, held);
      end_ = held;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a line longer than it
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_file_error("cannot read", dos_path_, errno);
    if (n == 0) at_end_ = true;
    end_ += static_cast<std::size_t>(n);
    read_ += static_cast<std::size_t>(n);
    // A file nothing changes ends at the length its open found (a file found empty is read until
    // a read gives nothing: the files of /proc show no length).
    if (n > 0 && open_length_ > 0 && read_ == open_length_) at_end_ = true;
    if (read_ > max_bytes_) too_large(dos_path_, max_bytes_);
    return n > 0;
  }
}

bool TextLineReader::next(std::string_view& line) {
  for (;;) {
    std::size_t used = 0;
    if (take_text_line(std::string_view(buffer_.data() + begin_, end_ - begin_), at_end_, line,
                       used)) {
      begin_ += used;
      return true;
    }
    if (at_end_) return false;
    fill();
  }
}

bool TextLineReader::next_lines(std::string_view& lines) {
  for (;;) {
    const std::string_view held(buffer_.data() + begin_, end_ - begin_);
    std::size_t whole = held.size();
    if (!at_end_) {
      // Up to the last line end held; a CR last of all waits, with its line, for what follows it.
      const auto is_end = [&](std::size_t i) { return held[i] == '\n' || held[i] == '\r'; };
      std::size_t i = held.size();
      while (i > 0 && !is_end(i - 1)) --i;
      if (i == held.size() && i > 0 && held[i - 1] == '\r') {
        --i;
        while (i > 0 && !is_end(i - 1)) --i;
      }
      whole = i;
    }
    if (whole > 0) {
      lines = held.substr(0, whole);
      begin_ += whole;
      return true;
    }
    if (at_end_) return false;
    fill();
  }
}

bool take_text_line(std::string_view& lines, std::string_view& line) {
  std::size_t used = 0;
  if (!take_text_line(lines, true, line, used)) return false;
  lines.remove_prefix(used);
  return true;
}

std::string read_file_or_empty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  try {
    bytes = read_to_end(fd, 0, path, kListTextBytes);
  } catch (const RuntimeError&) {
    // What cannot be read is looked at as if it were empty.
  }
  ::close(fd);
  return bytes;
}

std::string read_text_file(std::string_view dos_path, std::size_t max_bytes, Extent extent) {
  OpenedFile opened;
  Fd fd(open_plain_file(dos_path, O_RDONLY, false, &opened,
                        extent == Extent::OpenLength ? Status::Cached : Status::Exact));
  const auto length = static_cast<std::uint64_t>(opened.status.st_size);
  // A file nothing changes ends at the length the open found (one found empty is read until a
  // read gives nothing: the files of /proc show no length).
  const bool known = extent == Extent::OpenLength && length <= max_bytes;
  return read_to_end(fd.get(), 0, dos_path, max_bytes,
                     known ? static_cast<std::size_t>(length) : 0);
}

std::vector<std::string> read_text_lines(std::string_view dos_path, std::size_t max_bytes,
                                         Extent extent) {
  TextLineReader reader(dos_path, max_bytes, extent);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  return lines;
}

void append_text_file(std::string_view dos_path, std::string_view bytes) {
  Fd fd(open_plain_file(dos_path, O_WRONLY | O_CREAT | O_APPEND));
  write_all(fd.get(), bytes, dos_path);
}

bool file_readable(std::string_view dos_path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // As spelled first, as open_plain_file does; then with the look-up of its letter case.
  int fd = ::open(spelled_path(dos_path).c_str(), kFlags);
  if (fd < 0) fd = ::open(host_path(dos_path).c_str(), kFlags);
  if (fd < 0) return false;
  struct stat st;
  bool readable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return readable;
}

}  // namespace host
