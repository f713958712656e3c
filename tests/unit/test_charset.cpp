#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/charset.h"

namespace {

using line::Utf8Charset;

struct Case {
  const char* name;
  std::vector<std::string> parts;  // sends or reads, in order
  std::string expected;
};

class ToCaller : public ::testing::TestWithParam<Case> {};
class FromCaller : public ::testing::TestWithParam<Case> {};

TEST_P(ToCaller, ShowsCp437AsUnicode) {
  Utf8Charset charset;
  std::string out;
  for (const std::string& part : GetParam().parts) out += charset.to_caller(part);
  EXPECT_EQ(out, GetParam().expected);
}

TEST_P(FromCaller, GivesTheCp437Byte) {
  Utf8Charset charset;
  std::string out;
  for (const std::string& part : GetParam().parts) out += charset.from_caller(part);
  EXPECT_EQ(out, GetParam().expected);
}

auto name = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(
    Bytes, ToCaller,
    ::testing::Values(
        Case{"AsciiUnchanged", {"Hello, 123 ~"}, "Hello, 123 ~"},
        Case{"ControlsUnchanged", {"\x01\x07\b\t\r\n\x1a"}, "\x01\x07\b\t\r\n\x1a"},
        Case{"Shades", {"\xb0\xb1\xb2\xdb"}, "\u2591\u2592\u2593\u2588"},
        Case{"Frame", {"\xc9\xcd\xbb"}, "\u2554\u2550\u2557"},
        Case{"Letters", {"\x80\x82\x9a\xe1\xe3"}, "\u00c7\u00e9\u00dc\u00df\u03c0"},
        Case{"LastByte", {"\xff"}, "\u00a0"},
        Case{"AnsiSequenceUntouched", {"\x1b[1;33m\xdb\x1b[0m"}, "\x1b[1;33m\u2588\x1b[0m"},
        Case{"SequenceSplitAcrossSends", {"\x1b[", "2J\xb0"}, "\x1b[2J\u2591"},
        Case{"ByteThatEndsABrokenSequence", {"\x1b[3\xb0"}, "\x1b[3\u2591"}),
    name);

INSTANTIATE_TEST_SUITE_P(
    Typed, FromCaller,
    ::testing::Values(
        Case{"AsciiUnchanged", {"yes\r"}, "yes\r"}, Case{"Accented", {"\u00e9\u00c7"}, "\x82\x80"},
        Case{"BoxAndGreek", {"\u2591\u03c0"}, "\xb0\xe3"},
        Case{"SplitAcrossReads", {"a\xe2\x96", "\x91z"}, "a\xb0z"},
        Case{"SplitAtEveryByte", {"\xf0", "\x9f", "\x98", "\x80", "\xc3", "\xa9"}, "\x82"},
        Case{"OutsideCp437Dropped", {"a\u20ac\U0001F600b"}, "ab"},
        Case{"ControlGlyphsAreNotKeys", {"\u263a\u2665"}, ""},
        // Bytes that make no UTF-8 character are a CP437 terminal's: each is its own CP437
        // character (é, Ç, a box corner), so either kind of terminal's letters come through.
        Case{"StrayContinuationIsCp437",
             {"a\x80\xbf"
              "b"},
             "a\x80\xbf"
             "b"},
        Case{"Cp437Letters", {"Caf\x82 \x8e\xa4"}, "Caf\x82 \x8e\xa4"},
        Case{"BrokenCharacterThenKey", {"\xc3", "q"}, "\xc3q"},
        Case{"OverlongIsCp437", {"\xc1\x81\xe0\x80\x81!"}, "\xc1\x81\xe0\x80\x81!"}),
    name);

// A CP437 line takes what came in one read: a character begun at its end is a CP437 terminal's
// key, given back as it is.
TEST(Utf8Charset, IncompleteCharacterTakenAsCp437) {
  Utf8Charset charset;
  EXPECT_EQ(charset.from_caller("ab\xc3"), "ab");
  EXPECT_EQ(charset.take_incomplete(), "\xc3");
  EXPECT_EQ(charset.from_caller("\xa9"), "\xa9");
  EXPECT_EQ(charset.take_incomplete(), "");
}

TEST(Utf8Charset, EveryHighByteComesBackAsItself) {
  for (int c = 128; c < 256; ++c) {
    Utf8Charset charset;
    const std::string byte(1, static_cast<char>(c));
    const std::string shown = charset.to_caller(byte);
    EXPECT_GE(shown.size(), 2u) << c;
    EXPECT_EQ(charset.from_caller(shown), byte) << c;
  }
}

}  // namespace
