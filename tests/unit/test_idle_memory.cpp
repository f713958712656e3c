// What a node asleep gives back: the stack pages below the caller, while the calls still work.
#include <alloca.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/idle_memory.h"

namespace {

constexpr std::size_t kDeep = 96 * 1024;

std::uintptr_t page_size() {
  return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

// Fills `size` bytes of stack below this frame with a pattern and checks them; returns their lowest
// address. alloca keeps them on the thread's own stack in every build.
[[gnu::noinline]] std::uintptr_t use_deep_stack(unsigned char seed, std::size_t size = kDeep) {
  auto* bytes = static_cast<volatile unsigned char*>(alloca(size));
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<unsigned char>(seed + i)) return 0;
  return reinterpret_cast<std::uintptr_t>(bytes);
}

// How many of the pages from `low` up to (not including) `high` are resident.
std::size_t resident_pages(std::uintptr_t low, std::uintptr_t high) {
  const std::uintptr_t page = page_size();
  low &= ~(page - 1);
  high &= ~(page - 1);
  std::vector<unsigned char> in((high - low) / page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(low), high - low, in.data()), 0);
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// Gives the stack back with a pattern of its own in the frame just above, and checks the pattern.
[[gnu::noinline]] std::size_t give_back_beside_live_bytes(bool& kept) {
  volatile unsigned char mine[4096];
  for (std::size_t i = 0; i < sizeof mine; ++i) mine[i] = static_cast<unsigned char>(i * 7);
  const std::size_t given = host::give_back_stack_below();
  kept = true;
  for (std::size_t i = 0; i < sizeof mine; ++i)
    if (mine[i] != static_cast<unsigned char>(i * 7)) kept = false;
  return given;
}

TEST(IdleMemory, StackBelowTheCallerGoesBackAndDeepCallsStillWork) {
  const std::uintptr_t low = use_deep_stack(1);
  ASSERT_NE(low, 0u);
  const std::uintptr_t well_below = low + kDeep / 2;  // far under any frame the release runs in
  EXPECT_GT(resident_pages(low, well_below), 0u);

  bool kept = false;
  const std::size_t given = give_back_beside_live_bytes(kept);
  EXPECT_TRUE(kept) << "the frames above the release keep their bytes";
  EXPECT_GE(given, kDeep / 2);
  EXPECT_EQ(given % page_size(), 0u);
  EXPECT_EQ(resident_pages(low, well_below), 0u);

  // The next deep call gets fresh pages and its bytes hold; a second release finds them again.
  EXPECT_EQ(use_deep_stack(2), low);
  EXPECT_GT(resident_pages(low, well_below), 0u);
  EXPECT_GE(host::give_back_stack_below(), kDeep / 2);
  host::give_back_idle_memory();
  EXPECT_EQ(use_deep_stack(3), low);

  // A stack grown deeper than ever before goes back down to its new low end.
  const std::uintptr_t lower = use_deep_stack(4, 3 * kDeep);
  ASSERT_NE(lower, 0u);
  EXPECT_GT(resident_pages(lower, lower + kDeep), 0u);
  EXPECT_GE(host::give_back_stack_below(), 2 * kDeep);
  EXPECT_EQ(resident_pages(lower, lower + kDeep), 0u);
}

TEST(IdleMemory, AnotherThreadsStackIsLeftAlone) {
  std::size_t given = 1;
  std::uintptr_t low = 0;
  pthread_t thread;
  struct Args {
    std::size_t* given;
    std::uintptr_t* low;
  } args{&given, &low};
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* p) -> void* {
                  auto* a = static_cast<Args*>(p);
                  *a->low = use_deep_stack(5);
                  *a->given = host::give_back_stack_below();
                  return nullptr;
                },
                &args),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_NE(low, 0u);
  EXPECT_EQ(given, 0u);
}

}  // namespace
