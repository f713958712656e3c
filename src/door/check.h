// `vocast check N1`: reads everything a visit on that node would read, in the order a visit reads
// it, and prints one line per item: what it found and, for each problem, the fix. It writes no
// byte to any file (TheDate.Dat, Invent and the node log included), runs no maintenance program
// and opens no caller's line, so a sysop can run it over ssh with no caller and no terminal. On a
// network file system it tries a lock and append round trip in a scratch file of its own, which
// it removes again.
//
// The items are a table (kCheckItems in check.cpp): a new item is one function and one row.
#pragma once

#include <string>
#include <vector>

#include "host/runtime_error.h"

namespace door {

enum class Verdict {
  Ok,
  Note,     // worth knowing; a visit goes on all the same
  Problem,  // a visit would not start, or would end with an error
};

struct CheckLine {
  Verdict verdict = Verdict::Ok;
  std::string item;   // "link file", "TimeLeft file", ...
  std::string found;  // what the check found, naming the file
  std::string fix;    // what to do about it (for a note or a problem)
};

// The findings of one check.
class CheckReport {
 public:
  void ok(std::string item, std::string found);
  void note(std::string item, std::string found, std::string fix = {});
  void problem(std::string item, std::string found, std::string fix);
  // A run-time error of the door's own reading: a problem with the error's file, reason and fix.
  void problem(std::string item, const host::RuntimeError& error);

  const std::vector<CheckLine>& lines() const { return lines_; }
  bool visit_would_start() const;

 private:
  std::vector<CheckLine> lines_;
};

// The line printed for a finding: "ok      link file: ...", "FAIL    TimeLeft file: ...; fix: ...".
std::string check_line_text(const CheckLine& line);

// Runs every item for `node` with the options of `tail` (the words after the node argument, as a
// visit reads them). The door's global state is left as the check found it.
CheckReport check_node(int node, const std::string& tail);

// `vocast check [N<node>] [--key=value ...]`: the words after "check". Prints the report on
// standard output and returns the exit status: 0 when a visit would start, 1 when it would not,
// 2 on bad usage (with the usage line on standard error).
int run_check(const std::vector<std::string>& words);

}  // namespace door
