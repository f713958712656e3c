// The players' mail files and the daily news file: the castle only appends to them.
#pragma once

#include <string>

namespace gamedata {

// The last record number whose mail file is its own. Every record past it is given MAIL.999 by
// the name's rule below, the file record 999 reads; the main game may read another file for such
// a record, so nothing is ever written to MAIL.999 for one of them (see docs/sysop.md).
inline constexpr long long LastOwnMailNumber = 999;
// The name of a recipient's mail file in the data folder: "MAIL." and the number, clamped to
// 1 .. LastOwnMailNumber.
std::string mail_file_name(long long recipient_number);
void append_mail(long long recipient_number, const std::string& text);
void news_announcement();
void append_news(const std::string& line);
// The separator line that follows every announcement (without its line end).
std::string news_separator();

}  // namespace gamedata
