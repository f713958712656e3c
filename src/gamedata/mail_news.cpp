#include "gamedata/mail_news.h"

namespace gamedata {

void append_mail(long long, const std::string&) {}
void news_announcement() {}
void append_news(const std::string&) {}
std::string news_separator() {
  return {};
}

}  // namespace gamedata
