#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../name_list_rule.h"
#include "gamedata/name_scan.h"

namespace {

using name_list_rule::Seen;

std::string filler(int count, const char* end = "\r\n") {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += "Reader " + std::to_string(i) + "~Nobody " + std::to_string(i) + end;
  return out;
}

// Walks `list` as the search does (the sieve's run, then one line read exactly, again) and holds
// every line the sieve passes over against the rule. Returns how many bytes it passed over.
std::size_t walk(const std::string& list, const std::string& wanted) {
  gamedata::SearchSieve sieve(wanted);
  sieve.learn(list);
  const std::vector<name_list_rule::Line> lines = name_list_rule::lines_of(list);
  std::size_t pos = 0, passed = 0, k = 0;
  while (pos < list.size()) {
    const std::size_t stop = pos + sieve.passable(std::string_view(list).substr(pos));
    for (; k < lines.size() && lines[k].start < stop; ++k) {
      if (lines[k].next > stop) ADD_FAILURE() << "the run ends inside line " << k;
      if (name_list_rule::search_sees(lines[k].text, wanted) != Seen::Passed)
        ADD_FAILURE() << "line " << k << " passed over: \"" << lines[k].text << '"';
    }
    passed += stop - pos;
    pos = stop;
    if (k < lines.size()) pos = lines[k++].next;  // the line read one by one
  }
  return passed;
}

// `line` put in front of, inside and after 64-byte steps of filler: every shift of it by one byte
// over two steps, each with every end.
std::vector<std::string> placed(const std::string& line) {
  std::vector<std::string> lists;
  for (const char* end : {"\r\n", "\n", "\r"}) {
    for (std::size_t shift = 0; shift < 130; ++shift) {
      const std::string head = "P~" + std::string(shift, 'p') + end;
      lists.push_back(head + line + end + filler(6, end));
      lists.push_back(filler(3, end) + head + line);  // the last line, without an end
    }
  }
  return lists;
}

TEST(SearchSieveTest, PassesOverOnlyLinesTheSearchPassesOver) {
  struct Case {
    const char* line;
    const char* wanted;
  };
  const Case cases[] = {
      {"a~Hero", "HERO"},                    // an offer
      {"a~hERo", "ERO "},                    // any case, a typed blank at the end
      {"just text", "HERO"},                 // a broken item
      {"abc\rdef~x", "HERO"},                // the line ends at the CR: no "~" in it
      {"   ", "HERO"},                       // blank, passed over by the search too
      {"", "HERO"},                          // an empty line
      {"~", "HERO"},                         // a "~" alone is an item
      {"Smith, Joe~Hero", "NOBODY"},         // the part before the comma has no "~"
      {"\"Smith, Joe~Hero\" junk", "HERO"},  // a quoted item runs past the comma
      {"a~Nobody,b~Hero", "HERO"},           // the second item offers
      {"a~Zed,", "HERO"},                    // an empty last item
      {"a~`4R`2ed", "RED"},                  // codes taken out before the compare
      {"a~H*ero", "HERO"},                   // a star taken out
      {"a~ABCDEFGHIJKLMNOHERO", "HERO"},     // past the 15 characters
      {"a~Nobody Hero", "NO SUCH NAME"},     // holds some letters of the typed text
      {"a~\xf6H\xe9ro\x01\x7f", "H\xe9RO"},  // bytes past ASCII, control bytes
      {"x~Hero~Zero", "ERO~Z"},              // a "~" in the name
      {"a~Hero", ""},                        // nothing typed matches every name
      {"a~Hero", "   "},
      {"a~Hero", "HE\rRO"},  // no name holds a line end
  };
  for (const Case& c : cases) {
    for (const std::string& list : placed(c.line)) {
      SCOPED_TRACE(testing::Message() << '"' << c.wanted << "\" in \"" << list << '"');
      walk(list, c.wanted);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(SearchSieveTest, PassesOverLinesThatCannotMatterAtTheSpeedOfSteps) {
  // A list of ordinary lines is passed over but for its last 64-byte step and the line it cuts.
  for (const char* end : {"\r\n", "\n", "\r", "\n\r\n"}) {
    const std::string list = filler(3000, end);
    EXPECT_GT(walk(list, "NO SUCH NAME"), list.size() - 64 - 40) << end;
  }
  // Every line that holds the byte sought is read one by one, the rest still passed over.
  const std::string list = filler(3000) + "x~Hero\r\n" + filler(3000);
  EXPECT_GT(walk(list, "HERO"), list.size() - 2 * (64 + 40));
}

TEST(SearchSieveTest, RandomListsAgreeWithTheRule) {
  const char* pieces[] = {"Reader 17~Nobody 17",
                          "Joe~Hero",
                          "a~hero",
                          "  ",
                          "",
                          "~",
                          "no tilde",
                          "a~Nobody,b~Hero",
                          "\"x,y~Hero\" q",
                          "a~`4Red",
                          "a~*Star",
                          "Joe ~ Zero ",
                          "~Hero",
                          "a~ABCDEFGHIJKLMNOPQHERO",
                          "\xf6~\xf6"};
  const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n", ""};
  const char* wanted[] = {"HERO", "NO SUCH NAME", "ERO ", "R", "~", "RED", "STAR"};
  std::mt19937 random(19);
  for (int round = 0; round < 3000; ++round) {
    std::string list;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      list += pieces[random() % std::size(pieces)];
      list += ends[random() % std::size(ends)];
      if (random() % 4 == 0) list += filler(static_cast<int>(random() % 4));
    }
    const char* typed = wanted[random() % std::size(wanted)];
    SCOPED_TRACE(testing::Message() << '"' << typed << "\" in \"" << list << '"');
    walk(list, typed);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(OwnNameSieveTest, FindsTheLineTheRuleFinds) {
  struct Case {
    const char* line;
    const char* real_name;
  };
  const Case cases[] = {
      {"Caller 1~Hero 1", "Caller 1"},
      {"  caller 1  ~  Sir Hero  ", "CALLER 1"},
      {"Caller 1 ~Hero", "Caller 1"},
      {"XCaller 1~Hero", "Caller 1"},   // more in front of the name
      {"a~Caller 1~Hero", "Caller 1"},  // not the line's first "~"
      {"~Joe~Hero", "Joe"},             // a line beginning with "~"
      {"Joe~", "Joe"},                  // an empty character name
      {"J~Hero", "J"},
      {"Jo~Hero\rJo~Second", "Jo"},
      {"Jo~x\nJ~Hero", "J"},  // the byte sought first in the line after another read
      {"Smith, Joe~Hero", "Smith, Joe"},
      {"J\xf6~Hero", "J\xd6"},  // only a to z have a case
      {"J\xf6~Hero", "J\xf6"},
      {"Joey~Hero", "Joe"},
      {" Joe ~Hero", " Joe"},  // a real name with blanks at its ends, or a "~", has no line
      {"Joe ~Hero", "Joe "},
      {"J~oe~Hero", "J~oe"},
  };
  for (const Case& c : cases) {
    for (const std::string& list : placed(c.line)) {
      SCOPED_TRACE(testing::Message() << '"' << c.real_name << "\" in \"" << list << '"');
      gamedata::OwnNameSieve sieve(c.real_name);
      ASSERT_TRUE(sieve.usable());
      sieve.learn(list);
      const std::optional<std::string_view> found = sieve.find(list);
      EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt,
                name_list_rule::character_of(list, c.real_name));
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_FALSE(gamedata::OwnNameSieve("").usable());
}

// Every look for a byte that this build has for this CPU (16 bytes at once with SSE2 or NEON, 32
// with AVX2, and the portable look) gives the first 64 bytes that hold it: a letter in either case
// or another byte, at every place of texts around the looks' 64- and 128-byte steps, alone or again
// 70 bytes on, looked for from every step.
TEST(OwnNameSieveTest, EveryLookForTheByteFindsTheFirstStepThatHoldsIt) {
  struct Sought {
    char put;  // the byte put in the text
    unsigned char fold, sought;
  };
  const Sought kinds[] = {{'c', 0x20, 'c'}, {'C', 0x20, 'c'}, {'~', 0, '~'}};
  std::string text;
  for (const gamedata::ByteSkip skip : gamedata::byte_skips()) {
    for (const std::size_t size : {0, 63, 64, 127, 128, 129, 191, 192, 255, 256, 300}) {
      for (std::size_t place = 0; place <= size; ++place) {  // at `size`: not in the text
        for (const std::size_t again : {std::size_t{0}, std::size_t{70}}) {
          for (const Sought& kind : kinds) {
            text.assign(size, 'C' ^ 0x01);  // a byte next to the letter, and not it
            if (place < size) text[place] = kind.put;
            if (again > 0 && place + again < size) text[place + again] = kind.put;
            for (std::size_t from = 0; from <= size; from += 64) {
              std::size_t step = from;
              while (step + 64 <= size && text.substr(step, 64).find(kind.put) == std::string::npos)
                step += 64;
              ASSERT_EQ(skip(text, from, kind.fold, kind.sought), step)
                  << "size " << size << ", '" << kind.put << "' at " << place << " and " << again
                  << " on, from " << from;
            }
          }
        }
      }
    }
  }
}

}  // namespace
