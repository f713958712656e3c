// What a node asleep gives back to the system: the heap it has freed and the pages of the main
// thread's stack that only the deeper calls before the sleep (start-up, a screen) touched.
#pragma once

#include <cstddef>

namespace host {

// Drops the pages of the main thread's stack that lie more than kStackKeptBelow below the
// caller's frame; a later call that goes as deep again gets fresh zeroed pages. Returns the bytes
// given back: 0 on any other stack, or when nothing lies that far below. One thread at a time.
std::size_t give_back_stack_below();

// The stack below the caller (as above), then the heap freed so far.
void give_back_idle_memory();

// What is kept below the frame that gives the pages back: its own locals, the red zone and the
// few calls it makes, with room to spare.
inline constexpr std::size_t kStackKeptBelow = 8 * 1024;

}  // namespace host
