#include "gamedata/mail_news.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "host/durable_file.h"
#include "host/fd.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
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

namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// The mail file open as `fd` when it is a plain file (a link, a FIFO or a folder in its place is
// refused the way every open of the door refuses it); `fd` below 0 failed with `error`.
struct stat plain_or_refused(int fd, int error, const std::string& dos_path, int flags) {
  struct stat st {};
  if (fd >= 0) {
    error = ::fstat(fd, &st) == 0 ? (S_ISREG(st.st_mode) ? 0 : EINVAL) : errno;
    if (error == 0) return st;
  }
  host::Fd refused(host::open_plain_file(dos_path, flags));
  host::raise_file_error("cannot open", dos_path, error);
}

}  // namespace

MailAppend::MailAppend(long long recipient_number)
    : name_(mail_file_name(recipient_number)),
      dos_path_(term::visit_calls().data_dir() + name_),
      path_(host::spelled_path(dos_path_)) {
  // As spelled first: a mail file nearly always exists so. Only when it does not is its letter
  // case looked up, once; a file found by neither name is made under the looked-up name.
  host::Fd fd(::open(path_.c_str(), kAppendFlags));
  if (fd.get() < 0 && errno == ENOENT) {
    path_ = host::host_path(dos_path_);
    fd.reset(::open(path_.c_str(), kAppendFlags));
    if (fd.get() < 0 && errno == ENOENT) return;
  }
  length_ = static_cast<std::uint64_t>(
      plain_or_refused(fd.get(), errno, dos_path_, O_WRONLY | O_APPEND).st_size);
  fd_ = fd.release();
}

MailAppend::~MailAppend() {
  if (fd_ >= 0) ::close(fd_);
}

void MailAppend::append(const std::string& text) {
  if (fd_ < 0) {
    host::Fd made(::open(path_.c_str(), kAppendFlags | O_CREAT, 0666));
    plain_or_refused(made.get(), errno, dos_path_, O_WRONLY | O_APPEND | O_CREAT);
    fd_ = made.release();
  }
  const std::string line = text + term::CRLF;
  std::string_view bytes = line;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      host::raise_file_error("cannot write", dos_path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  host::sync_file(fd_, dos_path_);
  // A file written from its start may be new: its name in the folder is made durable too.
  if (length_ == 0) host::sync_folder(host::folder_of_host_path(path_));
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
