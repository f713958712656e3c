#include <random>

#include "door_test.h"
#include "term/text_output.h"

namespace {

constexpr char kEsc = '\x1b';
std::string esc(const std::string& rest) {
  return std::string(1, kEsc) + rest;
}

// A caller's line that keeps every send and what the node's console showed at that moment.
class RecordingLine : public line::HostLine {
 public:
  struct Send {
    std::string bytes;
    std::string console_row1;
  };
  int fd() const override { return -1; }
  void send(std::string_view bytes) override {
    sends.push_back({std::string(bytes), sysop::console().row_text(1)});
  }
  bool chars_waiting() override { return false; }
  int read_char() override { return 0; }
  bool carrier_lost() override { return lost; }
  void purge_input() override {}
  void close() override {}

  std::vector<Send> sends;
  bool lost = false;
};

class TextOutputTest : public DoorTest {
 protected:
  // Makes the run remote over a recording line.
  RecordingLine& remote_line() {
    auto line = std::make_unique<RecordingLine>();
    RecordingLine& ref = *line;
    line::serial_attach(std::move(line));
    line::line_settings().com_port = 1;
    return ref;
  }
  std::string all_sent(const RecordingLine& line) {
    std::string out;
    for (const auto& s : line.sends) out += s.bytes;
    return out;
  }
};

// The conversion exactly as the text output describes it: replace the first code, search again
// from the start, then drop a trailing backtick. Quadratic, kept here to check the real one.
std::string convert_by_repeated_search(std::string text) {
  static const char* kSeq[16] = {"",          "[0;34;40m", "[0;32;40m", "[0;36;40m",
                                 "[0;31;40m", "[0;35;40m", "[0;33;40m", "[0;37;40m",
                                 "[1;30;40m", "[1;34;40m", "[1;32;40m", "[1;36;40m",
                                 "[1;31;40m", "[1;35;40m", "[1;33;40m", "[1;37;40m"};
  for (;;) {
    const std::size_t p = text.find('`');
    if (p == std::string::npos || p + 1 >= text.size()) break;
    const char c = text[p + 1];
    int colour = 7;
    if (c >= '1' && c <= '9') colour = c - '0';
    const std::string others = "0!@#$%";
    if (others.find(c) != std::string::npos) colour = 10 + static_cast<int>(others.find(c));
    text.replace(p, 2, esc(kSeq[colour]));
  }
  if (!text.empty() && text.back() == '`') text.pop_back();
  return text;
}

struct ConvertCase {
  std::string text;
  std::string sent;
};

TEST(ConvertCodes, GivesTheBytesOfEachCode) {
  const std::vector<ConvertCase> cases = {
      {"`%Alive=\r\n", esc("[1;37;40mAlive=\r\n")},
      {"`4Dead", esc("[0;31;40mDead")},
      {"plain text, no codes\r\n", "plain text, no codes\r\n"},
      {"``1", esc("[0;37;40m1")},
      {"end`", "end"},
      {"`", ""},
      {"", ""},
      {"`\r\n", esc("[0;37;40m\n")},
      {"`a`Z` `.`&`*", esc("[0;37;40m") + esc("[0;37;40m") + esc("[0;37;40m") + esc("[0;37;40m") +
                           esc("[0;37;40m") + esc("[0;37;40m")},
      {"`1`2`3`4`5`6`7`8`9", esc("[0;34;40m") + esc("[0;32;40m") + esc("[0;36;40m") +
                                 esc("[0;31;40m") + esc("[0;35;40m") + esc("[0;33;40m") +
                                 esc("[0;37;40m") + esc("[1;30;40m") + esc("[1;34;40m")},
      {"`0`!`@`#`$`%", esc("[1;32;40m") + esc("[1;36;40m") + esc("[1;31;40m") + esc("[1;35;40m") +
                           esc("[1;33;40m") + esc("[1;37;40m")},
      {"a`9b`", "a" + esc("[1;34;40m") + "b"},
      {"```", esc("[0;37;40m")},
  };
  for (const auto& c : cases) EXPECT_EQ(term::convert_codes(c.text), c.sent) << c.text;
}

TEST(ConvertCodes, OnePassMatchesTheRepeatedSearch) {
  // Texts dense with backticks, doubled backticks and codes at the very end.
  const std::string alphabet = "``````1234567890!@#$%xZ \r\n*";
  std::mt19937 random(7);
  for (int n = 0; n < 400; ++n) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    EXPECT_EQ(term::convert_codes(text), convert_by_repeated_search(text)) << text;
  }
}

TEST_F(TextOutputTest, SendsOnceToTheCallerBeforeTheConsoleShowsIt) {
  RecordingLine& line = remote_line();
  term::put_text("`@Hello`");
  ASSERT_EQ(line.sends.size(), 1u);
  EXPECT_EQ(line.sends[0].bytes, esc("[1;31;40mHello"));
  EXPECT_EQ(line.sends[0].console_row1, std::string(80, ' '));  // not yet shown locally
  EXPECT_EQ(sysop::console().row_text(1).substr(0, 6), "Hello ");
  EXPECT_EQ(sysop::console().cell(1, 1).fg, 12);
}

TEST_F(TextOutputTest, LostCarrierHangsUpBeforeAnythingIsWritten) {
  RecordingLine& line = remote_line();
  line.lost = true;
  EXPECT_THROW(term::put_text("Hello"), door::ProgramEnd);
  EXPECT_THROW(term::set_colour(4, 0, 1), door::ProgramEnd);
  EXPECT_THROW(term::goto_xy(1, 1), door::ProgramEnd);
  EXPECT_TRUE(line.sends.empty());
  EXPECT_EQ(sysop::console().row_text(1), std::string(80, ' '));
}

struct ColourCase {
  int fg, bg;
  std::string sequence;
};

TEST_F(TextOutputTest, SetColourMapsEveryPairAndWritesOnlyWhenAsked) {
  const std::vector<ColourCase> cases = {
      {0, 0, esc("[0;30;40m")},   {1, 0, esc("[0;34;40m")},   {2, 1, esc("[0;32;44m")},
      {3, 2, esc("[0;36;42m")},   {4, 3, esc("[0;31;46m")},   {5, 4, esc("[0;35;41m")},
      {6, 5, esc("[0;33;45m")},   {7, 6, esc("[0;37;43m")},   {8, 7, esc("[1;30;47m")},
      {9, 0, esc("[1;34;40m")},   {10, 0, esc("[1;32;40m")},  {11, 0, esc("[1;36;40m")},
      {12, 0, esc("[1;31;40m")},  {13, 0, esc("[1;35;40m")},  {14, 0, esc("[1;33;40m")},
      {15, 1, esc("[1;37;44m")},  {16, 0, esc("[0;30;40m")},  {-1, 8, esc("[0;30;40m")},
      {15, -1, esc("[1;37;40m")}, {7, 100, esc("[0;37;40m")},
  };
  RecordingLine& line = remote_line();
  for (const auto& c : cases) {
    line.sends.clear();
    EXPECT_EQ(term::set_colour(c.fg, c.bg, 1), c.sequence) << c.fg << " on " << c.bg;
    EXPECT_TRUE(line.sends.empty());
    EXPECT_EQ(term::set_colour(c.fg, c.bg, 0), c.sequence);
    EXPECT_EQ(all_sent(line), c.sequence);
  }
}

struct GotoCase {
  int column, row;
  std::string sent;
};

TEST_F(TextOutputTest, GotoXyWritesOnlyInsideTheTextArea) {
  const std::vector<GotoCase> cases = {
      {1, 7, esc("[7;1H")},
      {80, 24, esc("[24;80H")},
      {5, 10, esc("[10;5H")},
      {1, 25, ""},
      {81, 1, ""},
      {0, 1, ""},
      {1, 0, ""},
      {-3, -3, ""},
  };
  RecordingLine& line = remote_line();
  for (const auto& c : cases) {
    line.sends.clear();
    term::goto_xy(c.column, c.row);
    EXPECT_EQ(all_sent(line), c.sent) << c.column << "," << c.row;
    EXPECT_LE(line.sends.size(), 1u);
  }
  term::goto_xy(5, 10);
  EXPECT_EQ(sysop::console().row(), 10);
  EXPECT_EQ(sysop::console().col(), 5);
}

TEST(PadText, CutsOrFillsToTheWidth) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"None", 6, "None  "}, {"Nothing", 4, "Noth"}, {"", 3, "   "},  {"abc", 0, ""},
      {"abc", 3, "abc"},     {"`4Red", 3, "`4R"},    {"abc", -2, ""},
  };
  for (const auto& [text, width, result] : cases)
    EXPECT_EQ(term::pad_text(text, width), result) << text << " " << width;
}

TEST(StripCodes, RemovesCodesAndAsterisks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"`4Dead", "Dead "},         {"plain", "plain "}, {"", " "},
      {"ends in`", "ends in"},     {"`", ""},           {"a*b", "ab "},
      {"`%Sir `0Bob`", "Sir Bob"}, {"``1x", "x "},      {"a`*b*", "ab "},
  };
  std::string reused = "what a longer text left behind";
  for (const auto& [text, result] : cases) {
    EXPECT_EQ(term::strip_codes(text), result) << text;
    term::strip_codes_into(text, reused);
    EXPECT_EQ(reused, result) << text;
  }
}

TEST_F(TextOutputTest, InputFieldIsBlueBlanksAndTheCursorAtItsStart) {
  RecordingLine& line = remote_line();
  sysop::console().set_cursor(5, 10);
  term::draw_input_field(3);
  EXPECT_EQ(all_sent(line), esc("[1;37;44m") + "   \b\b\b");
  ASSERT_EQ(line.sends.size(), 2u);  // the colour, then the field
  EXPECT_EQ(sysop::console().col(), 10);
  for (int col = 10; col < 13; ++col) {
    EXPECT_EQ(sysop::console().cell(5, col).bg, 1);
    EXPECT_EQ(sysop::console().cell(5, col).fg, 15);
  }
  EXPECT_EQ(sysop::console().cell(5, 13).bg, 0);
}

}  // namespace
