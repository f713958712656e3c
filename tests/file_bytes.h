// Whole files as bytes, for the tests that set up what the door reads and read what it leaves.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// The bytes of the file at `path`; nothing when it cannot be opened.
inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  return read_bytes(path).value_or("");
}

// Writes `bytes` as the whole of the file at `path`.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
