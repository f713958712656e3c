// The bounded wait for a POSIX lock that another process holds on a record or a journal: blocked
// in the kernel, and ended by a timer should the holder not let go in time.
#pragma once

#include <fcntl.h>

#include <string_view>

#include "host/clock.h"

namespace host {

// How long a record lock waits for the lock another process holds on the same record before it
// gives up. Another node holds one for a few milliseconds at most; a longer wait means a process
// that stopped while holding it, or a host of the board that was lost (a network file system
// drops such a host's locks only once its servers notice).
inline constexpr Millis kLockWait{10'000};

// Takes the POSIX lock `lock` on `fd`. A lock that another process holds is waited for, blocked
// in the kernel, for at most `wait`: true once taken, false when the other lock was still held
// then (a `wait` of zero only tries). A file system that refuses the lock raises the run-time
// error about `name`.
[[nodiscard]] bool take_lock(int fd, struct flock lock, Millis wait, std::string_view name);

// A lock of `type` (F_WRLCK, F_UNLCK) on the whole file, from byte 0 to the end however far it
// grows.
struct flock whole_file(short type);

}  // namespace host
