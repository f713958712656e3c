// FNV-1a, 64 bits: a short hash that is the same in every program and on every run.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

inline std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace host
