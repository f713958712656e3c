#include "gamedata/name_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gamedata/player_record.h"

namespace gamedata {
namespace {

// 16 bytes at once (GCC and Clang vector extensions: a plain loop where the target has no
// vectors), and the result of comparing them: every bit of a byte set where the comparison holds.
using Bytes = unsigned char __attribute__((vector_size(16)));
using Lanes = signed char __attribute__((vector_size(16)));
constexpr std::size_t kWord = 64;        // bytes looked at per step, one bit each in a 64-bit mask
constexpr std::size_t kWideText = 4096;  // the shortest text looked over 32 bytes at once

Bytes load(const char* at) {
  Bytes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Whether any byte of `lanes` is set, in portable C++.
bool plain_any_lane(Lanes lanes) {
  std::uint64_t half[2];
  std::memcpy(half, &lanes, sizeof half);
  return (half[0] | half[1]) != 0;
}

// Bit i set where byte i of `lanes` is set, and whether any is: with the CPU's own instructions
// where it has them (SSE2 on x86-64, NEON on arm64).
#if defined(__SSE2__)
constexpr bool kOwnLanes = true;
std::uint64_t lane_bits(Lanes lanes) {
  using CharLanes = char __attribute__((vector_size(16)));
  return static_cast<std::uint16_t>(__builtin_ia32_pmovmskb128((CharLanes)lanes));
}
bool any_lane(Lanes lanes) {
  return lane_bits(lanes) != 0;
}
#elif defined(__aarch64__) && defined(__ARM_NEON)
constexpr bool kOwnLanes = true;
std::uint64_t lane_bits(Lanes lanes) {
  // Each byte keeps the bit of its place in its half, and each half is summed across.
  constexpr uint8x16_t kPlaces = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t kept = vandq_u8(vreinterpretq_u8_s8((int8x16_t)lanes), kPlaces);
  const std::uint64_t high = vaddv_u8(vget_high_u8(kept));
  return vaddv_u8(vget_low_u8(kept)) | high << 8;
}
bool any_lane(Lanes lanes) {
  return vmaxvq_u8(vreinterpretq_u8_s8((int8x16_t)lanes)) != 0;
}
#else
constexpr bool kOwnLanes = false;
// In portable C++ (armhf: Debian's build assumes no NEON).
std::uint64_t lane_bits(Lanes lanes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t half[2];
    std::memcpy(half, &lanes, sizeof half);
    // One bit of byte i kept at bit i of the byte, then every byte summed into the top one.
    const auto gather = [](std::uint64_t h) {
      return ((h & 0x8040201008040201u) * 0x0101010101010101u) >> 56;
    };
    return gather(half[0]) | gather(half[1]) << 8;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint64_t>(lanes[i] != 0) << i;
  return bits;
}
bool any_lane(Lanes lanes) {
  return plain_any_lane(lanes);
}
#endif

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The two values that find a byte without regard to the case of a to z: `byte | fold == sought`.
void byte_to_seek(char c, unsigned char& fold, unsigned char& sought) {
  fold = is_letter(c) ? 0x20 : 0;
  sought = static_cast<unsigned char>(c) | fold;
}

// How seldom a byte stands in a name list, roughly.
int rarity(char c) {
  constexpr std::string_view kLettersByUse = "ETAOINSHRDLCUMWFGYPBVKJXQZ";
  if (c == '~') return 0;  // in every line
  if (c == ' ') return 1;
  if (c >= '0' && c <= '9') return 16;
  if (is_letter(c)) return 10 + static_cast<int>(kLettersByUse.find(c & ~0x20));
  return 40;
}

// Of the bytes of `text`, the one seen least often in the first 4 KiB of `lines` (a to z in
// either case), by `rarity` where they tie.
char rarest_byte(std::string_view text, std::string_view lines) {
  std::size_t count[256] = {};
  for (const char c : lines.substr(0, 4096)) ++count[static_cast<unsigned char>(c)];
  const auto seen = [&](char c) {
    const std::size_t n = count[static_cast<unsigned char>(c)];
    return is_letter(c) ? n + count[static_cast<unsigned char>(c ^ 0x20)] : n;
  };
  return *std::min_element(text.begin(), text.end(), [&](char a, char b) {
    return seen(a) != seen(b) ? seen(a) < seen(b) : rarity(a) > rarity(b);
  });
}

// The look for a byte (ByteSkip), 16 bytes at once, telling a step that holds it by `Any`.
template <bool (*Any)(Lanes)>
std::size_t skip_to_byte_by(std::string_view lines, std::size_t at, unsigned char fold_byte,
                            unsigned char sought_byte) {
  const Bytes fold = Bytes{} + fold_byte, sought = Bytes{} + sought_byte;
  const auto part = [&](const char* p) -> Lanes { return (load(p) | fold) == sought; };
  for (; at + kWord <= lines.size(); at += kWord) {
    const char* p = lines.data() + at;
    if (Any(part(p) | part(p + 16) | part(p + 32) | part(p + 48))) return at;
  }
  return at;
}
constexpr ByteSkip skip_to_byte = skip_to_byte_by<any_lane>;
constexpr ByteSkip plain_skip_to_byte = skip_to_byte_by<plain_any_lane>;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with 32 bytes at once, for a CPU that has them (AVX2): 128 bytes a step.
using WideBytes = unsigned char __attribute__((vector_size(32)));
using WideLanes = char __attribute__((vector_size(32)));

// Every bit of a byte set where the 32 bytes at `p` hold a byte b with `b | fold == sought`.
[[gnu::target("avx2"), gnu::always_inline]] inline WideLanes wide_part(const char* p,
                                                                       WideBytes fold,
                                                                       WideBytes sought) {
  WideBytes v;
  std::memcpy(&v, p, sizeof v);
  return reinterpret_cast<WideLanes>((v | fold) == sought);
}

// Whether the CPU has AVX2 and the system keeps its registers, asked of the CPU once. Each question
// costs the door about 1 us in a virtual machine, which is why only a long text asks them.
bool has_wide_vectors() {
  static const bool wide = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;  // the SSE and the AVX registers
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
  }();
  return wide;
}

[[gnu::target("avx2")]] std::size_t skip_to_byte_wide(std::string_view lines, std::size_t at,
                                                      unsigned char fold_byte,
                                                      unsigned char sought_byte) {
  const WideBytes fold = WideBytes{} + fold_byte, sought = WideBytes{} + sought_byte;
  for (; at + 2 * kWord <= lines.size(); at += 2 * kWord) {
    const char* p = lines.data() + at;
    const WideLanes a = wide_part(p, fold, sought) | wide_part(p + 32, fold, sought);
    const WideLanes b = wide_part(p + 64, fold, sought) | wide_part(p + 96, fold, sought);
    if (__builtin_ia32_pmovmskb256(a | b) != 0)
      return __builtin_ia32_pmovmskb256(a) != 0 ? at : at + kWord;
  }
  if (at + kWord <= lines.size()) {
    const char* p = lines.data() + at;
    if (__builtin_ia32_pmovmskb256(wide_part(p, fold, sought) | wide_part(p + 32, fold, sought)) ==
        0)
      at += kWord;
  }
  return at;
}
#endif

}  // namespace

std::span<const ByteSkip> byte_skips() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const ByteSkip wide[] = {skip_to_byte_wide, skip_to_byte, plain_skip_to_byte};
  if (has_wide_vectors()) return wide;
#endif
  static const ByteSkip own[] = {skip_to_byte, plain_skip_to_byte};
  // Without instructions of the CPU's own, the two are one.
  return std::span(own).first(kOwnLanes ? 2 : 1);
}

namespace {

struct SearchPart {
  std::uint64_t ends;
  std::uint64_t tildes;
  Lanes odd;
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

SearchSieve::SearchSieve(std::string_view wanted) {
  // Blanks at the end of the wanted text may match the blank strip_codes puts after a name; every
  // other byte of a match stands in the line itself. Without such a byte, every line may match.
  while (!wanted.empty() && wanted.back() == ' ') wanted.remove_suffix(1);
  if (wanted.empty()) return;
  active_ = true;
  if (wanted.find_first_of("\r\n") != std::string_view::npos) {
    // No name holds a line end: no line is read for its name. A backtick makes a line odd anyway.
    byte_to_seek('`', fold_, sought_);
    return;
  }
  wanted_ = wanted;
  learn({});
}

void SearchSieve::learn(std::string_view lines) {
  if (!wanted_.empty()) byte_to_seek(rarest_byte(wanted_, lines), fold_, sought_);
}

std::size_t SearchSieve::passable(std::string_view lines) const {
  if (!active_) return 0;
  // Per 16 bytes: the line ends, the "~" and whether a byte makes its line one to read: a comma,
  // a double quote, a star (all within ! to /, which takes in a few more), a backtick, the byte
  // of the wanted text sought.
  const Bytes fold = Bytes{} + fold_, sought = Bytes{} + sought_;
  const auto part = [&](const char* at) {
    const Bytes v = load(at);
    const Lanes odd = (static_cast<Bytes>(v - 0x21) < 15) | (v == '`') | ((v | fold) == sought);
    return SearchPart{lane_bits((v == '\n') | (v == '\r')), lane_bits(v == '~'), odd};
  };
  std::uint64_t carry = 1;       // the line at the step's start has had no "~" yet
  std::uint64_t end_before = 1;  // the byte in front of the step ends a line
  std::size_t passed = 0;
  for (std::size_t at = 0; at + kWord <= lines.size(); at += kWord) {
    const char* p = lines.data() + at;
    const SearchPart a = part(p), b = part(p + 16), c = part(p + 32), d = part(p + 48);
    const std::uint64_t ends = a.ends | b.ends << 16 | c.ends << 32 | d.ends << 48;
    const std::uint64_t tildes = a.tildes | b.tildes << 16 | c.tildes << 32 | d.tildes << 48;
    // A carry put in after every line end runs up over the bytes that are neither a line end nor
    // a "~" and lands on the next one that is: landing on the first end of a run of line ends
    // means a line without "~" (an empty line between two ends is no such line).
    std::uint64_t landed;
    const bool out = __builtin_add_overflow(~(ends | tildes), ends << 1 | carry, &landed);
    const std::uint64_t first_ends = ends & ~(ends << 1 | end_before);
    if (lane_bits(a.odd | b.odd | c.odd | d.odd) != 0 || (landed & first_ends) != 0) break;
    carry = static_cast<std::uint64_t>(out) | ends >> 63;
    end_before = ends >> 63;
    if (ends != 0) passed = at + kWord - static_cast<std::size_t>(std::countl_zero(ends));
  }
  if (passed > 0 && passed < lines.size() && lines[passed - 1] == '\r' && lines[passed] == '\n')
    ++passed;  // a CR LF is one end
  return passed;
}

OwnNameSieve::OwnNameSieve(std::string_view real_name) : name_(real_name) {
  if (!name_.empty()) learn({});
}

void OwnNameSieve::learn(std::string_view lines) {
  if (!name_.empty()) byte_to_seek(rarest_byte(name_, lines), fold_, sought_);
}

std::optional<std::string_view> OwnNameSieve::own_line(std::string_view line) const {
  const std::size_t tilde = line.find('~');
  if (tilde == std::string_view::npos || tilde == 0) return std::nullopt;
  if (!same_name(trim_blanks(line.substr(0, tilde)), name_)) return std::nullopt;
  return trim_blanks(line.substr(tilde + 1));
}

std::optional<std::string_view> OwnNameSieve::find(std::string_view lines) const {
  // Only a line that holds the byte sought can be the real name's; each such line is taken
  // whole (its start found back from the byte) and read as a line by itself.
  const auto is_end = [](char c) { return c == '\n' || c == '\r'; };
  std::size_t read_up_to = 0;  // the lines before this were read
  const auto read_line_at = [&](std::size_t at) -> std::optional<std::string_view> {
    if (at < read_up_to) return std::nullopt;
    std::size_t start = at, end = at;
    while (start > 0 && !is_end(lines[start - 1])) --start;
    while (end < lines.size() && !is_end(lines[end])) ++end;
    read_up_to = end;
    return own_line(lines.substr(start, end - start));
  };
  const auto sought_at = [&](std::size_t at) {
    return (static_cast<unsigned char>(lines[at]) | fold_) == sought_;
  };
  const Bytes fold = Bytes{} + fold_, sought = Bytes{} + sought_;
  const auto part = [&](const char* at) { return lane_bits((load(at) | fold) == sought); };
  // A short text is looked over 16 bytes at once, as quick there, without asking the CPU.
  const ByteSkip skip = lines.size() < kWideText ? skip_to_byte : byte_skips().front();
  std::size_t at = 0;
  for (;; at += kWord) {
    at = skip(lines, at, fold_, sought_);
    if (at + kWord > lines.size()) break;
    const char* p = lines.data() + at;
    std::uint64_t hits = part(p) | part(p + 16) << 16 | part(p + 32) << 32 | part(p + 48) << 48;
    for (; hits != 0; hits &= hits - 1)
      if (auto found = read_line_at(at + static_cast<std::size_t>(std::countr_zero(hits))))
        return found;
  }
  for (; at < lines.size(); ++at)
    if (sought_at(at))
      if (auto found = read_line_at(at)) return found;
  return std::nullopt;
}

}  // namespace gamedata
