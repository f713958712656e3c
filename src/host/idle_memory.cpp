#include "host/idle_memory.h"

#include <errno.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/record_file.h"

namespace host {

namespace {

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// The main thread's stack, as /proc/self/maps names it ("start-end perms ... [stack]").
Range read_main_stack() {
  const std::string maps = read_file_or_empty("/proc/self/maps");
  std::string_view all(maps), line;
  while (take_text_line(all, line)) {
    if (!line.ends_with(" [stack]")) continue;
    Range range;
    const char* const first = line.data();
    const char* const last = line.data() + line.size();
    const auto low = std::from_chars(first, last, range.start, 16);
    if (low.ec != std::errc() || low.ptr == last || *low.ptr != '-') return {};
    const auto high = std::from_chars(low.ptr + 1, last, range.end, 16);
    if (high.ec != std::errc() || range.end <= range.start) return {};
    return range;
  }
  return {};
}

// The main thread's stack as last read. Its top stays where it is and its low end only moves down,
// into the page under it, as the stack grows: while that page is unmapped the range still holds,
// and the file (some 1 us a mapping) need not be read again.
Range main_stack() {
  static Range known;
  if (known.end != 0) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident;
    if (known.start >= page &&
        mincore(reinterpret_cast<void*>(known.start - page), page, &resident) != 0 &&
        errno == ENOMEM)
      return known;
  }
  known = read_main_stack();
  return known;
}

}  // namespace

[[gnu::noinline]] std::size_t give_back_stack_below() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const Range stack = main_stack();  // its own deeper frames lie below and are done with
  if (here < stack.start || here >= stack.end || here - stack.start <= kStackKeptBelow) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t below = (here - kStackKeptBelow) & ~(page - 1);
  if (below <= stack.start) return 0;
  if (madvise(reinterpret_cast<void*>(stack.start), below - stack.start, MADV_DONTNEED) != 0)
    return 0;
  return below - stack.start;
}

void give_back_idle_memory() {
  give_back_stack_below();
  malloc_trim(0);
}

}  // namespace host
