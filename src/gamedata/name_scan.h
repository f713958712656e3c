// Quick looks over whole lines of NAMELIST.DAT held in memory, 64 bytes at a time: they pass over
// the lines that cannot matter to a name-list operation and leave every other line to the exact
// reading of name_list.cpp. The texts given begin at a line start and hold whole lines (as
// host::TextLineReader::next_lines hands them out); a line ends at its first CR or LF.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gamedata {

// The bank's search for `wanted` (the typed text in upper case).
class SearchSieve {
 public:
  explicit SearchSieve(std::string_view wanted);

  // Seeks, of the wanted text's bytes, the one that stands least often in the first 4 KiB of
  // `lines` (by letters' use in names where they tie), so that few lines are read one by one.
  void learn(std::string_view lines);

  // The length of the run of lines at the start of `lines` that the search passes over without
  // an offer and without a broken item: every line of it is empty or holds one item (no comma,
  // no double quote) with a "~", no colour code or star, and no name holding `wanted`. The run
  // ends at a line start; 0 when the first line may matter (or too little is left to look at).
  std::size_t passable(std::string_view lines) const;

 private:
  std::string wanted_;      // without its blanks at the end
  bool active_ = false;     // false when every line may hold the wanted text
  unsigned char fold_ = 0;  // a byte of the wanted text: `byte | fold_ == sought_`
  unsigned char sought_ = 0;
};

// find_game_name's look for the line of `real_name`.
class OwnNameSieve {
 public:
  explicit OwnNameSieve(std::string_view real_name);

  // False for the empty name, which has no byte to look for: the name list is then read line by
  // line.
  bool usable() const { return !name_.empty(); }
  // Seeks, of the name's bytes, the one that stands least often in the first 4 KiB of `lines`.
  void learn(std::string_view lines);
  // The character name (blanks at both ends removed) of the first line of `lines` whose own name
  // is the real name without regard to the case of a to z; nothing when no line is.
  std::optional<std::string_view> find(std::string_view lines) const;

 private:
  // The character name of `line` when its own name is the real name.
  std::optional<std::string_view> own_line(std::string_view line) const;

  std::string name_;
  unsigned char fold_ = 0;  // a byte of the name: `byte | fold_ == sought_`
  unsigned char sought_ = 0;
};

// The look for a byte that OwnNameSieve::find passes over its text with: from `at` (a multiple of
// 64) on, the offset of the first 64 bytes of `lines` that hold a byte b with
// `(b | fold) == sought`, or, when none do, the offset of the part shorter than 64 at the end.
using ByteSkip = std::size_t (*)(std::string_view lines, std::size_t at, unsigned char fold,
                                 unsigned char sought);
// Every look this build has for this CPU, the one find uses for a text of 4 KiB or more first (32
// bytes at once where the CPU has AVX2, asked of it only on x86-64; else 16 with SSE2 or NEON),
// and last the portable one that they are held to; they give the same offsets.
std::span<const ByteSkip> byte_skips();

}  // namespace gamedata
