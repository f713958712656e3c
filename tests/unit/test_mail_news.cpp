#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "door_test.h"
#include "gamedata/mail_news.h"
#include "term/text_output.h"

namespace {

const std::string kSeparator =
    "                         `8\xc4\xc4\xc4`7\xc4\xc4\xc4\xc4`%\xc4\xc4\xc4\xc4\xc4\xc4\xc4`7"
    "\xc4\xc4\xc4`8\xc4\xc4\xc4\xc4";

class MailNewsTest : public DoorInFolderTest {
 protected:
  void SetUp() override {
    DoorInFolderTest::SetUp();
    std::filesystem::create_directory("data");
    door::visit().DataDir = "data/";
    door::visit().NewsFile = "news.txt";
    gamedata::players().Caller.name = "Hero";
  }
  void type(const std::string& keys) {
    for (char c : keys) keys_.push(std::string(1, c));
  }
};

TEST_F(MailNewsTest, MailGoesToTheRecipientsFileWithTheNumberHeldTo1To999) {
  struct Case {
    long long number;
    const char* file;
  };
  const Case cases[] = {{7, "data/MAIL.7"}, {999, "data/MAIL.999"}, {1000, "data/MAIL.999"},
                        {0, "data/MAIL.1"}, {-5, "data/MAIL.1"},    {1, "data/MAIL.1"}};
  std::map<std::string, std::string> expected;
  for (const Case& c : cases) {
    const std::string text = "`2 Anna `0sent you `$ " + std::to_string(c.number);
    gamedata::append_mail(c.number, text);
    expected[c.file] += text + "\r\n";
  }
  for (const auto& [file, bytes] : expected) EXPECT_EQ(file_bytes(file), bytes) << file;
}

TEST_F(MailNewsTest, SeparatorLineByteForByte) {
  EXPECT_EQ(gamedata::news_separator(), kSeparator);
  gamedata::append_news("`7\"`8Hi`7\" `8says`# Hero");
  gamedata::append_news("");
  EXPECT_EQ(file_bytes("news.txt"),
            "`7\"`8Hi`7\" `8says`# Hero\r\n" + kSeparator + "\r\n" + kSeparator + "\r\n");
}

TEST_F(MailNewsTest, AnnouncementDialogue) {
  struct Case {
    const char* keys;  // the answer, then the typed line
    const char* news;  // the news file afterwards (nothing when empty)
  };
  const Case cases[] = {
      {"YHello\r", "`7\"`8Hello`7\" `8says`# Hero\r\n"},
      {"\rHi\r", "`7\"`8Hi`7\" `8says`# Hero\r\n"},
      {"y`4Red!\r", "`7\"`8`4Red!`7\" `8says`# Hero\r\n"},
      {"YH\r", ""},
      {"Y\r", ""},
  };
  const int caller = connect_caller();
  (void)caller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::filesystem::remove("news.txt");
    type(c.keys);
    gamedata::news_announcement();
    EXPECT_TRUE(keys_.empty());
    EXPECT_EQ(file_bytes("news.txt"), *c.news ? c.news + kSeparator + "\r\n" : "");
    const std::string seen = caller_received();
    EXPECT_EQ(seen.find(term::convert_codes(
                  "\r\n`7 Do you wish to make an announcement in the daily news? (`9Y`7/`9n`7)")),
              0u);
    EXPECT_NE(seen.find(term::convert_codes("`7What would you like to say? \r\n")),
              std::string::npos);
    const std::string end = term::convert_codes("`$\r\n\r\n");
    EXPECT_EQ(seen.substr(seen.size() - end.size()), end);
  }
}

TEST_F(MailNewsTest, AnswerNoWritesNothingAndAsksNothingMore) {
  connect_caller();
  keys_.push("N");
  gamedata::news_announcement();
  EXPECT_FALSE(std::filesystem::exists("news.txt"));
  const std::string seen = caller_received();
  EXPECT_EQ(seen.find("What would you like"), std::string::npos);
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\n\r\n");  // ask_yes_no's line end and step 2's
}

TEST_F(MailNewsTest, NewsFileInAMissingFolderIsARunTimeError) {
  door::visit().NewsFile = "no/such/folder/news.txt";
  EXPECT_THROW(gamedata::append_news("x"), host::RuntimeError);
}

// Several processes appending at once: every line arrives whole.
TEST_F(MailNewsTest, AppendsOfSeveralNodesNeverInterleave) {
  constexpr int kWriters = 4;
  constexpr int kLines = 200;
  const std::string body(150, 'm');
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kLines; ++i) {
        gamedata::append_mail(3, std::to_string(w) + body);
        gamedata::append_news(std::to_string(w) + body);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
  }
  std::map<std::string, int> mail_lines;
  std::istringstream mail(file_bytes("data/MAIL.3"));
  for (std::string line; std::getline(mail, line);) ++mail_lines[line];
  ASSERT_EQ(mail_lines.size(), static_cast<std::size_t>(kWriters));
  for (const auto& [line, count] : mail_lines) {
    EXPECT_EQ(line.substr(1), body + "\r");
    EXPECT_EQ(count, kLines);
  }
  const std::string news = file_bytes("news.txt");
  const std::string pair_tail = body + "\r\n" + kSeparator + "\r\n";
  std::size_t pairs = 0;
  for (std::size_t at = 0; at < news.size(); at += 1 + pair_tail.size(), ++pairs) {
    ASSERT_EQ(news.compare(at + 1, pair_tail.size(), pair_tail), 0) << "at byte " << at;
  }
  EXPECT_EQ(pairs, static_cast<std::size_t>(kWriters * kLines));
}

}  // namespace
