#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/telnet_filter.h"

namespace {

using line::TelnetFilter;

std::string cmd(std::uint8_t verb, std::uint8_t option) {
  return std::string{char(0xFF), char(verb), char(option)};
}

struct InputCase {
  const char* name;
  bool telnet;
  std::vector<std::string> reads;  // what the caller's bytes look like, read by read
  std::string keys;                // what the door gets
  std::string replies;             // what the filter answers
};

class TelnetInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(TelnetInput, GivesTheDoorOnlyTheKeys) {
  const InputCase& c = GetParam();
  TelnetFilter filter(c.telnet);
  filter.greeting();
  std::string keys, replies;
  for (const std::string& read : c.reads) keys += filter.input(read, replies);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(replies, c.replies);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetInput,
    ::testing::Values(
        InputCase{"CrLfIsOneCr", false, {"ab\r\ncd\r\n"}, "ab\rcd\r", ""},
        InputCase{"CrNulIsOneCr", false, {"a\r\0b"s}, "a\rb", ""},
        InputCase{"LoneCrAtTheEndOfARead", false, {"a\r", "\nb"}, "a\rb", ""},
        InputCase{"CrNulSplitAcrossReads", false, {"a\r", "\0b"s}, "a\rb", ""},
        InputCase{"TwoEntersInARow", false, {"\r\r\n\r"}, "\r\r\r", ""},
        InputCase{"LfOrNulAloneStays", false, {"a\nb\0c"s}, "a\nb\0c"s, ""},
        InputCase{"OffLeavesIacAlone", false, {"a\xff\xfb\x01z"}, "a\xff\xfb\x01z", ""},
        InputCase{"OptionInTheMiddle", true, {"a" + cmd(251, 24) + "b"}, "ab", cmd(254, 24)},
        InputCase{"OptionSplitAcrossReads", true, {"a\xff", "\xfd", "\x18z"}, "az", cmd(252, 24)},
        InputCase{"OfferedOptionsAreAgreedSilently",
                  true,
                  {cmd(253, 1) + cmd(253, 3) + cmd(253, 0) + "k"},
                  "k",
                  ""},
        InputCase{"OfferRefusedIsNotAnswered", true, {cmd(254, 0) + cmd(254, 0) + "x"}, "x", ""},
        InputCase{"DontAfterDoIsAnsweredOnce",
                  true,
                  {cmd(253, 1) + cmd(254, 1) + cmd(254, 1)},
                  "",
                  cmd(252, 1)},
        InputCase{"DoAgainAfterDontTurnsItOnAgain",
                  true,
                  {cmd(254, 0) + cmd(253, 0) + cmd(253, 0)},
                  "",
                  cmd(251, 0)},
        InputCase{"WontIsNotAnswered", true, {cmd(252, 31) + "x"}, "x", ""},
        InputCase{"ConnectOfAClientThatWantsBinary",
                  true,
                  {cmd(251, 3) + cmd(251, 0) + cmd(253, 0)},
                  "",
                  cmd(253, 3) + cmd(253, 0)},
        InputCase{"CallersOfferAnsweredOnce",
                  true,
                  {cmd(251, 0) + cmd(251, 0), cmd(251, 3) + cmd(251, 3)},
                  "",
                  cmd(253, 0) + cmd(253, 3)},
        InputCase{"CallerTurnsBinaryOff",
                  true,
                  {cmd(251, 0) + cmd(252, 0) + cmd(252, 0)},
                  "",
                  cmd(253, 0) + cmd(254, 0)},
        InputCase{"CallersEchoIsRefused", true, {cmd(251, 1)}, "", cmd(254, 1)},
        InputCase{"EveryEnterInBinaryIsOneCr",
                  true,
                  {cmd(251, 0) + "a\r", "b\r\n", "c\r\0"s, "d\r\re"},
                  "a\rb\rc\rd\r\re",
                  cmd(253, 0)},
        InputCase{"SubnegotiationSplitAcrossReads",
                  true,
                  {"x\xff\xfa\x18\0VT"s, "100\xff", "\xf0y"},
                  "xy",
                  ""},
        InputCase{
            "SubnegotiationWithEscapedIac", true, {"\xff\xfa\x1f\xff\xff\0\xff\xf0z"s}, "z", ""},
        InputCase{"IacIacIsOneFf",
                  true,
                  {"a\xff\xff", "b"},
                  "a\xff"
                  "b",
                  ""},
        InputCase{"IacIacSplitAcrossReads", true, {"a\xff", "\xff"}, "a\xff", ""},
        InputCase{"TwoByteCommandsVanish", true, {"a\xff\xf1\xff\xf9z"}, "az", ""},
        InputCase{"CrLfAroundACommand", true, {"\r", cmd(251, 3), "\nq"}, "\rq", cmd(253, 3)},
        InputCase{"CrNulWithTelnet", true, {"a\r\0"s, "b"}, "a\rb", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetOutput, DoublesFfOnlyWithTheFilterOn) {
  // Appended after what the line holds already.
  const auto output = [](bool telnet, std::string_view bytes) {
    std::string out = "held";
    TelnetFilter(telnet).append_output(out, bytes);
    return out.substr(4);
  };
  const std::string bytes =
      "a\xff"
      "b\xff\xff";
  EXPECT_EQ(output(false, bytes), bytes);
  EXPECT_EQ(output(true, bytes),
            "a\xff\xff"
            "b\xff\xff\xff\xff");
  EXPECT_EQ(output(true, "\r\n\x1b[0m"), "\r\n\x1b[0m");
}

TEST(TelnetOutput, GreetsOnlyWithTheFilterOn) {
  EXPECT_EQ(TelnetFilter(false).greeting(), "");
  EXPECT_EQ(TelnetFilter(true).greeting(), cmd(251, 1) + cmd(251, 3) + cmd(251, 0));
}

}  // namespace
