// The players' mail files and the daily news file: the castle only appends to them.
#pragma once

#include <cstdint>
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

// A recipient's mail file opened ahead of its line, for a change that must write something else
// durably first (a bank transfer writes its journal, which names the file's length before the
// line): the length comes with the open, and the line goes through the same descriptor. A file
// that does not exist yet is looked up (letter case) once, and made with the line.
class MailAppend {
 public:
  explicit MailAppend(long long recipient_number);
  ~MailAppend();
  MailAppend(const MailAppend&) = delete;
  MailAppend& operator=(const MailAppend&) = delete;

  // The file's name in the data folder ("MAIL.7") and its length when it was opened (0 when it
  // did not exist).
  const std::string& name() const { return name_; }
  std::uint64_t length() const { return length_; }
  // Appends `text` and the line end with one write and makes it durable (a new file's name in
  // the folder too).
  void append(const std::string& text);

 private:
  std::string name_;
  std::string dos_path_;
  std::string path_;  // the host path it was opened by, or is to be made at
  int fd_ = -1;
  std::uint64_t length_ = 0;
};
void news_announcement();
void append_news(const std::string& line);
// The separator line that follows every announcement (without its line end).
std::string news_separator();

}  // namespace gamedata
