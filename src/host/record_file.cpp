#include "host/record_file.h"

namespace host {

RecordFile::RecordFile(std::string_view, std::size_t record_length, Mode)
    : length_(record_length) {}
RecordFile::~RecordFile() {}
std::size_t RecordFile::record_count() const {
  return 0;
}
bool RecordFile::read(std::size_t, std::string&) const {
  return false;
}
void RecordFile::write(std::size_t, std::string_view) {}
void RecordFile::lock(std::size_t) {}
void RecordFile::unlock(std::size_t) {}

std::vector<std::string> read_text_lines(std::string_view) {
  return {};
}
void write_text_file(std::string_view, std::string_view) {}
void append_text_file(std::string_view, std::string_view) {}
bool file_readable(std::string_view) {
  return false;
}
std::string first_field(std::string_view line) {
  return std::string(line);
}

}  // namespace host
