// Fixed-length record files and shared text files. Every file is opened for one operation and
// closed; records are read and written with pread/pwrite at their offset and a file is never
// truncated by a record write. Paths are DOS paths (host_path is applied here). Every file is
// opened without waiting and must be a plain file: a FIFO, a device, a socket or a folder is
// refused at once. Failures raise the run-time error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.h"
#include "host/lock_wait.h"
#include "host/text.h"

namespace host {

class RecordFile {
 public:
  // DurableWrite: every write is on the disk when it returns (O_DSYNC), with no fsync after it.
  // On a file system shared by many hosts that is also what costs least when many processes
  // write one file: a separate fsync queues each writer of the file behind the others' syncs.
  enum class Mode { Read, ReadWrite, DurableWrite };
  // Opens (creating an empty file when missing) a file of `record_length`-byte records.
  RecordFile(std::string_view dos_path, std::size_t record_length, Mode mode = Mode::ReadWrite);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Number of whole records in the file.
  std::size_t record_count() const;
  // Reads record `number` (from 1) into `out`; false past the last whole record.
  bool read(std::size_t number, std::string& out) const;
  // Records `first` (from 1) to `first + count - 1`, read together; fewer when the file ends
  // before them (a short last record is not a record).
  std::vector<std::string> read_from(std::size_t first, std::size_t count) const;
  // Writes record `number` (from 1); the text must be exactly one record long.
  void write(std::size_t number, std::string_view record);
  // POSIX byte-range lock on one record (exclusive) and its release. A lock that another process
  // holds is waited for, blocked in the kernel, for at most `wait`: true once locked, false when
  // the other lock was still held then (the files are busy; nothing is locked). The lock belongs
  // to the process: closing any other descriptor of the same file releases it, so keep the
  // read-modify-write on this one object, and never keep a lock across a wait for the caller.
  [[nodiscard]] bool lock(std::size_t number, Millis wait = kLockWait);
  void unlock(std::size_t number);
  // Lets go of every lock this process holds on the file, in one call; one that fails is let go
  // when the file is closed.
  void unlock_all();
  int fd() const { return fd_; }

 private:
  struct flock record_range(std::size_t number, short type) const;
  int fd_ = -1;
  std::size_t length_;
  std::string name_;
};

// The most the door reads of a text file, by kind; a larger file is no file of that kind (a log or
// a disk image named by mistake) and is refused.
inline constexpr std::size_t kSmallTextBytes = 64 * 1024;     // link and drop files, TimeLeft,
                                                              // TheDate.Dat, vocast.cfg, vocast.ini
inline constexpr std::size_t kScreenTextBytes = 1024 * 1024;  // a screen file
inline constexpr std::size_t kListTextBytes = 16 * 1024 * 1024;  // NAMELIST.DAT, a MAIL file

// How far a text file is read. Most are read until a read gives nothing more: another node or
// another host may have made the file longer after the open, and a network file system's client
// may give an old length for a while after another host wrote. A file that nothing changes while
// visits run (the castle's screens, a node's own link and drop files, TimeLeft, the door's
// settings) is read to the length the open found, which takes a read fewer; one that proves
// longer than that is read on to its end.
enum class Extent { ToTheEnd, OpenLength };

// What open_plain_file opened: the host path it opened by (host_path of the DOS path) and the
// file's status then.
struct OpenedFile {
  std::string path;
  struct stat status {};
};
// Which status open_plain_file asks for. Exact: as the file system has it now. Cached: what this
// host already knows of the file, where that is enough: its kind (which never changes for a
// file), and a length only read to as in Extent::OpenLength. (A network file system's client
// asks its servers again once this host wrote the file or the status is a second old.)
enum class Status { Exact, Cached };
// Opens `dos_path` with `flags` without waiting (a FIFO or a device would hold the door, or feed
// it without end) and refuses anything but a plain file with the run-time error. With
// `missing_ok` a file that does not exist gives -1. The descriptor is the caller's to close;
// `opened`, when given, gets its path and status (with Status::Cached, its kind, mode and length
// alone).
int open_plain_file(std::string_view dos_path, int flags, bool missing_ok = false,
                    OpenedFile* opened = nullptr, Status status = Status::Exact);
// The bytes of the file open as `fd` from `offset` to its end; more than `max_bytes` of them
// raise the run-time error, which names `dos_path`. With a `known_length` (not 0) the reading
// stops once exactly that many bytes are read, without the read that would find the end; a
// file that proves longer is read on to its end.
std::string read_to_end(int fd, std::uint64_t offset, std::string_view dos_path,
                        std::size_t max_bytes, std::size_t known_length = 0);

// The lines of `text`: CR LF, LF or CR ends a line; a last line without an end is still a line.
std::vector<std::string> split_text_lines(const std::string& text);
// The whole of the file at host path `path`, read to its end (the files of /proc and of a network
// client's meta folder show no length); empty when it is missing or cannot be read, for files
// whose absence is no error of the door's.
std::string read_file_or_empty(const std::string& path);
// The bytes of a text file, read whole. Raises the run-time error when the file cannot be opened
// or read, or holds more than `max_bytes`.
std::string read_text_file(std::string_view dos_path, std::size_t max_bytes,
                           Extent extent = Extent::ToTheEnd);
// The lines of a text file (CR LF, LF or CR ends; a last line without an end is still a line).
// Raises the run-time error when the file cannot be opened or holds more than `max_bytes`.
std::vector<std::string> read_text_lines(std::string_view dos_path, std::size_t max_bytes,
                                         Extent extent = Extent::ToTheEnd);
// The lines of a text file as read_text_lines has them, read up to 64 KiB at a time and handed out
// in place: one pass over the file, no copy of it and no string per line. A line handed out stays
// valid until the next call of next(). Raises the run-time error when the file cannot be opened
// or read, or holds more than `max_bytes`.
class TextLineReader {
 public:
  TextLineReader(std::string_view dos_path, std::size_t max_bytes,
                 Extent extent = Extent::ToTheEnd);
  ~TextLineReader();
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  // The next line, without its end; false after the last.
  bool next(std::string_view& line);
  // Every whole line held, with their ends, as one text that begins at a line start (take them
  // one by one with take_text_line); false after the last. The file is read exactly as next()
  // reads it: more only when no whole line is held. Valid until the next call.
  bool next_lines(std::string_view& lines);

 private:
  // Reads more after what is held (keeping the part not yet handed out); false at the end.
  bool fill();

  static constexpr std::size_t kBlock = 64 * 1024;  // the buffer of a larger file: the most one
                                                    // read asks for, but for a line longer than it
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kCarry = 512;  // room, in front of where a read lands, for the part
                                              // of a line carried over to it (a longer part goes
                                              // to the buffer's start)

  int fd_;
  std::string dos_path_;
  std::size_t max_bytes_;
  std::size_t read_ = 0;         // bytes read from the file so far
  std::size_t open_length_ = 0;  // with Extent::OpenLength, the length found at the open
  std::string buffer_;
  std::size_t begin_ = 0;  // what is held and not yet handed out: [begin_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
};
// Takes the first line off `lines` (whole lines, as next_lines gives them) into `line`, without
// its end; false when `lines` is empty.
bool take_text_line(std::string_view& lines, std::string_view& line);
// Replaces (or creates) a text file with `bytes`, whole (see host::ReplacementFile in
// durable_file.h: a failure leaves the old file as it was). New files get mode 0666 less the umask.
void write_text_file(std::string_view dos_path, std::string_view bytes);
// Appends `bytes` with one write to a file opened with O_APPEND, creating it when missing.
void append_text_file(std::string_view dos_path, std::string_view bytes);
// Whether the file can be opened for reading as a plain file. A path on an unmapped drive raises
// the run-time error.
bool file_readable(std::string_view dos_path);

}  // namespace host
