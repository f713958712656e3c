// The players' mail files and the daily news file: the castle only appends to them.
#pragma once

#include <string>

namespace gamedata {

// The name of a recipient's mail file in the data folder: "MAIL." and the number, clamped to
// 1 .. 999.
std::string mail_file_name(long long recipient_number);
void append_mail(long long recipient_number, const std::string& text);
void news_announcement();
void append_news(const std::string& line);
// The separator line that follows every announcement (without its line end).
std::string news_separator();

}  // namespace gamedata
