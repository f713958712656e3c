// DOS paths and file-name case on a case-sensitive file system. Every file the door opens goes
// through host_path: backslashes become slashes, a drive letter is mapped by a setting, and a name
// that does not exist as written is looked up without regard to case, folder by folder.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace host {

// Maps drive `letter` (any case) to `folder`; paths such as C:\GAME\ then open under it.
void set_drive(char letter, std::string folder);
void clear_drives();

// Refuses a path holding a byte that no file name can hold (NUL, or any control character below
// 32): the system would cut the path there or take it for another, so such a path must never
// reach an open. Raises the run-time error: `what` names where the path came from, `fix` says
// what to do, as in "SETUP.CFG record 5 (the data folder)" and "write the folder as plain text";
// `source` is the file that holds the path (a DOS path), when there is one.
void check_path_bytes(std::string_view path, std::string_view what, std::string_view fix,
                      std::string_view source = {});

// The path to open for `dos_path`. An existing file or folder is found ignoring letter case; a
// file that does not exist keeps the name as spelled (in the folder that was found). A path that
// names an unmapped drive, or holds a control character, raises the run-time error with a clear
// message.
std::string host_path(std::string_view dos_path);
// The path `dos_path` stands for as it is spelled: backslashes made slashes and the drive mapped,
// with no look-up of letter case. Whenever a file or folder of exactly that name exists it is the
// path host_path gives, so an open by this name that succeeds needs no look-up. Raises the same
// errors as host_path.
std::string spelled_path(std::string_view dos_path);
// The path to name in a message to the sysop: host_path made absolute (from the current folder),
// or the DOS path itself when its drive has no setting.
std::string full_host_path(std::string_view dos_path);
// `host_path` made absolute from the current folder, with no look at the file.
std::string absolute_path(const std::string& host_path);
// The folder of `host_path`: what stands before its last slash ("." for none, "/" for the root).
std::string folder_of_host_path(const std::string& host_path);

// The current folder, the node folder the door works in (no file-system call: the kernel knows
// it); empty when it cannot be told.
std::string current_folder();
// Whether `host_path` names a folder (a link to one included).
bool is_folder(const std::string& host_path);

}  // namespace host
