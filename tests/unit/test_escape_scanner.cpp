// The escape-sequence scanner: what each byte is under each option, a case beside the same bytes
// without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/escape_scanner.h"

namespace {

using host::EscapeAction;
using host::EscapeOptions;
using Final = EscapeOptions::Final;
using Stray = EscapeOptions::Stray;
using TwoByte = EscapeOptions::TwoByte;

// One letter per byte: Text, Cancel (X), Start, Collect, Execute, Final.
std::string actions(const EscapeOptions& options, const std::string& bytes) {
  const host::EscapeTable table = host::escape_table(options);
  host::EscapeScanner scanner(table);
  std::string out;
  for (const char c : bytes) {
    switch (scanner.feed(c)) {
      case EscapeAction::Text:
        out += 'T';
        break;
      case EscapeAction::Cancel:
        out += 'X';
        break;
      case EscapeAction::Start:
        out += 'S';
        break;
      case EscapeAction::Collect:
        out += 'C';
        break;
      case EscapeAction::Execute:
        out += 'E';
        break;
      case EscapeAction::Final:
        out += 'F';
        break;
    }
  }
  return out;
}

EscapeOptions with(void (*change)(EscapeOptions&)) {
  EscapeOptions options;
  change(options);
  return options;
}

TEST(EscapeScanner, EachOptionAgainstTheSameBytesWithout) {
  struct Case {
    const char* what;
    EscapeOptions options;
    std::string bytes;
    std::string gives;
  };
  const EscapeOptions plain;
  const std::vector<Case> cases = {
      {"text and a whole sequence", plain, "a\x1b[1;2mb", "TSCCCCFT"},
      {"a sequence cut short stays open", plain, "\x1b[12", "SCCC"},

      // What ends a sequence after ESC [.
      {"standard final byte", plain, "\x1b[1@", "SCCF"},
      {"letter: @ is no letter", with([](EscapeOptions& o) { o.final = Final::Letter; }),
       "\x1b[1@z", "SCCCF"},
      {"standard: a control is stray", plain, std::string("\x1b[1\x01", 4), "SCCC"},
      {"not a parameter: a control ends it",
       with([](EscapeOptions& o) { o.final = Final::NotParameter; }), std::string("\x1b[1\x01", 4),
       "SCCF"},

      // A byte neither parameter nor final.
      {"stray collected", plain, "\x1b[1\x7fx", "SCCCF"},
      {"stray cancels", with([](EscapeOptions& o) { o.stray = Stray::Cancel; }), "\x1b[1\x7fx",
       "SCCXT"},
      {"a cancelling ESC starts the next", with([](EscapeOptions& o) { o.stray = Stray::Cancel; }),
       "\x1b[\xE9\x1b[m", "SCXSCF"},

      // ESC and a byte other than [ or O.
      {"no two-byte sequences", plain, "\x1b(\x1b\x01", "SXSX"},
      {"printable two-byte", with([](EscapeOptions& o) { o.two_byte = TwoByte::Printable; }),
       "\x1b(\x1b\x01", "SFSX"},
      {"any two-byte", with([](EscapeOptions& o) { o.two_byte = TwoByte::Any; }), "\x1b(\x1b\x01",
       "SFSF"},
      {"any two-byte: ESC ESC is one", with([](EscapeOptions& o) { o.two_byte = TwoByte::Any; }),
       "\x1b\x1b"
       "a",
       "SFT"},

      // ESC O and one byte.
      {"without ss3, O is a character", plain, "\x1bOA", "SXT"},
      {"ss3 takes any one byte", with([](EscapeOptions& o) { o.ss3 = true; }), "\x1bOA\x1bO\x1b",
       "SCFSCF"},

      // ESC [ [ and one byte, only right after ESC [.
      {"without linux keys, [ is final", plain, "\x1b[[A", "SCFT"},
      {"linux keys", with([](EscapeOptions& o) { o.linux_keys = true; }), "\x1b[[A\x1b[1[A",
       "SCCFSCCFT"},

      // ESC inside a sequence.
      {"ESC collected as a stray", plain, "\x1b[1\x1b[m", "SCCCFT"},
      {"ESC restarts", with([](EscapeOptions& o) { o.esc_restarts = true; }), "\x1b[1\x1b[m",
       "SCCSCF"},

      // A backspace or line feed inside a sequence.
      {"line controls collected", plain, "\x1b[1\b\n2m\b", "SCCCCCFT"},
      {"line controls act", with([](EscapeOptions& o) { o.line_controls_act = true; }),
       "\x1b[1\b\n2m\b", "SCCEECFT"},

      // ESC opening the parameters itself.
      {"with introducers", with([](EscapeOptions& o) { o.final = Final::Letter; }),
       "\x1b"
       "A",
       "SX"},
      {"without introducers", with([](EscapeOptions& o) {
         o.introducers = false;
         o.final = Final::Letter;
       }),
       "\x1b"
       "A\x1b[1m\x1b#x",
       "SFSCCFSCF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(actions(c.options, c.bytes), c.gives);
  }
}

// The scanner answers text in Ground without the table; the table must say the same for every
// byte, whatever the options.
TEST(EscapeScanner, GroundAsTheTableHasIt) {
  const std::vector<EscapeOptions> sets = {
      EscapeOptions{},
      with([](EscapeOptions& o) {
        o.introducers = false;
        o.final = Final::Letter;
        o.esc_restarts = true;
        o.line_controls_act = true;
      }),
      with([](EscapeOptions& o) {
        o.stray = Stray::Cancel;
        o.two_byte = TwoByte::Any;
        o.ss3 = true;
        o.linux_keys = true;
      }),
  };
  for (const EscapeOptions& options : sets) {
    const host::EscapeTable table = host::escape_table(options);
    for (int byte = 0; byte < 256; ++byte) {
      host::EscapeScanner scanner(table);
      const host::EscapeTransition t = table[0][static_cast<std::size_t>(byte)];
      EXPECT_EQ(scanner.feed(static_cast<char>(byte)), t.action) << byte;
      EXPECT_EQ(scanner.state(), t.next) << byte;
    }
  }
}

}  // namespace
