// Files whose changes must outlast a killed process or a power cut: writes made durable with
// fsync (and the folder that names them), a file held under a lock that tells other processes
// its holder is alive, and the few operations a change that can be undone needs on a shared text
// file. Paths are DOS paths (host_path is applied here); failures raise the run-time error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/record_file.h"

namespace host {

// Makes what was written through `fd` durable (fsync); `name` names the file in the error.
void sync_file(int fd, std::string_view name);

// The folder that holds `dos_path`, as a host path ("." for a bare name).
std::string folder_of(std::string_view dos_path);
// Makes a file's creation or removal in `host_folder` durable (fsync of the folder).
void sync_folder(const std::string& host_folder);
// The names of the entries of `host_folder` ("." and ".." left out).
std::vector<std::string> folder_entries(const std::string& host_folder);
// The same, or nothing when `host_folder` does not exist (found with the one failed open: no
// look-up of the name, as an error message would make).
std::optional<std::vector<std::string>> folder_entries_if_there(const std::string& host_folder);

// A file replaced whole: its new bytes go to a new file in the same folder, made durable, that is
// then renamed over it, so that a reader, or a failure at any moment (a full disk, a kill, a power
// cut), finds either the old file whole or the new one. The new file gets the old one's
// permissions (and its owner and group where this process may give them); a file that did not
// exist gets 0666 less the umask. A symbolic link in the file's place is neither followed nor
// replaced: that raises the run-time error. A new file that is not put in place is removed.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string_view dos_path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The new file, open for reading and writing.
  int fd() const { return fd_; }
  // Writes the new bytes and makes them durable.
  void write(std::string_view bytes);
  // Renames the new file over the old one, durably.
  void put_in_place();

 private:
  int fd_ = -1;
  std::string dos_path_;
  std::string path_;    // the host path of the file replaced
  std::string folder_;  // the host path of its folder
  std::string temp_;    // the new file's host path until it is put in place
};

// A file open for reading and writing, with a write lock on all of its bytes for as long as the
// object lives. The lock is the holder's sign of life: the kernel drops it when the process
// ends, however it ends, so a process that gets the lock knows the last holder is done or dead.
class LockedFile {
 public:
  // Opens the file, creating it when `create`, and waits for its lock, at most `wait`: a lock
  // held longer raises the run-time error (the game's files are busy; its os_error is EAGAIN).
  // The file returned is the
  // one at `dos_path` now: when the last holder removed it while this process waited, the path
  // is opened again. Nothing when the file does not exist and `create` is false.
  static std::optional<LockedFile> open(std::string_view dos_path, bool create,
                                        Millis wait = kLockWait);
  // Opens the file, creating it, and takes its lock, waiting for another process's lock in the
  // event loop (the door's line, its watchers and the board's signals are served meanwhile) until
  // the monotonic `deadline`. Nothing when the other process still held it then.
  static std::optional<LockedFile> open_within(std::string_view dos_path, Millis deadline);
  // Opens the file at `host_path` as it is spelled, creating it when `create`, with no look-up
  // of its letter case (a file the door names itself, such as a transfer journal), and waits for
  // its lock as open does. Nothing when it does not exist and `create` is false, or when its
  // folder does not exist (the one failed open says so: nothing is raised or looked up).
  static std::optional<LockedFile> open_exact(const std::string& host_path, bool create,
                                              Millis wait = kLockWait);
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&&) = delete;
  LockedFile(const LockedFile&) = delete;

  // The file's bytes; more than `max_bytes` raise the run-time error.
  std::string read_all(std::size_t max_bytes);
  // Replaces the file's bytes and makes them durable, its name in the folder included.
  void replace(std::string_view bytes);
  // The same without making them durable (a file the door would simply write again).
  void overwrite(std::string_view bytes);
  // Writes `bytes` at `offset`, not durably, the rest of the file as it is.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Removes the file from its folder, durably. The lock is held until the object goes.
  void remove();
  // Writes `bytes` as the whole file and makes them durable, then gives the file the name
  // `host_path` (in a folder of the same file system; a file of that name is replaced) and makes
  // that durable too: the file is found under the new name only once it holds all of `bytes`.
  void replace_as(std::string_view bytes, const std::string& host_path);
  // Empties the file, durably (a file that cannot be removed says nothing this way).
  void clear();
  const std::string& path() const { return path_; }
  // Whether this process holds the file at `dos_path` as a LockedFile. Such a file must not be
  // opened again here: closing any descriptor of a file drops the process's locks on it.
  static bool held_here(std::string_view dos_path);
  // The same, by the host path it was opened by, without asking the file system.
  static bool held_at(const std::string& host_path);

 private:
  LockedFile(int fd, std::string path, const struct stat& status);
  // Makes a change of the folder's names durable, through a descriptor of the folder kept open.
  void sync_own_folder();
  int fd_ = -1;
  int folder_fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  // Its length as last read or written here; unknown (the most) until then.
  std::uint64_t length_ = UINT64_MAX;
  std::string path_;  // the host path
};

// The length of a file, 0 when it does not exist.
std::uint64_t file_length(std::string_view dos_path);
// The bytes of a file from `offset` to its end; empty when it is shorter or missing (a MAIL file
// not written yet is no error).
// More than `max_bytes` of them raise the run-time error.
std::string read_from_or_empty(std::string_view dos_path, std::uint64_t offset,
                               std::size_t max_bytes);
// Appends `bytes` with one write to the file opened with O_APPEND (created when missing), then
// makes it durable (a file written from its start, its name in the folder too). Returns the
// offset the bytes were written at.
std::uint64_t append_durably(std::string_view dos_path, std::string_view bytes);
// Takes back bytes appended at `offset`: the file is cut back to `offset` when everything from
// there is a beginning of `bytes` (a write cut short included). False when anything else stands
// there (another process appended after them), and then nothing is changed.
bool take_back_append(std::string_view dos_path, std::uint64_t offset, std::string_view bytes);

}  // namespace host
