#include "gamedata/mail_news.h"

#include <algorithm>

#include "gamedata/player_record.h"
#include "host/durable_file.h"
#include "host/record_file.h"
#include "term/key_input.h"
#include "term/line_input.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace gamedata {
namespace {

constexpr char kLine = '\xC4';  // the single horizontal line of the PC character set

}  // namespace

std::string mail_file_name(long long recipient_number) {
  return "MAIL." + std::to_string(std::clamp(recipient_number, 1LL, LastOwnMailNumber));
}

// Each append is one write() of whole lines to a file opened with O_APPEND, so the lines of two
// nodes appending at once never interleave; a mail line is made durable before it returns.
void append_mail(long long recipient_number, const std::string& text) {
  host::append_durably(term::visit_calls().data_dir() + mail_file_name(recipient_number),
                       text + term::CRLF);
}

std::string news_separator() {
  return std::string(25, ' ') + "`8" + std::string(3, kLine) + "`7" + std::string(4, kLine) + "`%" +
         std::string(7, kLine) + "`7" + std::string(3, kLine) + "`8" + std::string(4, kLine);
}

void append_news(const std::string& line) {
  std::string bytes;
  if (!line.empty()) bytes = line + term::CRLF;
  bytes += news_separator() + term::CRLF;
  host::append_text_file(term::visit_calls().news_file(), bytes);
}

void news_announcement() {
  term::put_text(std::string(term::CRLF) +
                 "`7 Do you wish to make an announcement in the daily news? (`9Y`7/`9n`7)");
  const std::string answer = term::ask_yes_no();
  term::put_text(term::CRLF);
  if (answer == "N") return;
  term::put_text(std::string("`7What would you like to say? ") + term::CRLF);
  term::draw_input_field(74);
  const std::string text = term::read_line(73);
  term::put_text(std::string("`$") + term::CRLF + term::CRLF);
  if (text.size() < 2) return;
  append_news("`7\"`8" + text + "`7\" `8says`# " + players().Caller.name);
}

}  // namespace gamedata
