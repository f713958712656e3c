#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../lock_holder.h"
#include "door_test.h"
#include "host/record_file.h"
#include "host/runtime_error.h"

namespace fs = std::filesystem;

namespace {

class RecordFileTest : public DoorInFolderTest {
 protected:
  // The run-time error's message for `f`, or "" when it raised none.
  template <typename F>
  static std::string error_of(F f) {
    try {
      f();
    } catch (const host::RuntimeError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(RecordFileTest, RecordsSitAtTheirOffsetsAndWritesNeverTruncate) {
  {
    host::RecordFile file("DATA.DAT", 4);
    EXPECT_EQ(file.record_count(), 0u);
    file.write(3, "cccc");
    file.write(1, "aaaa");
    EXPECT_EQ(file.record_count(), 3u);
    file.write(1, "AAAA");  // rewriting the first record keeps the rest
  }
  EXPECT_EQ(file_bytes("DATA.DAT"), std::string("AAAA") + std::string(4, '\0') + "cccc");

  host::RecordFile file("data.dat", 4, host::RecordFile::Mode::Read);
  std::string record = "untouched";
  EXPECT_TRUE(file.read(3, record));
  EXPECT_EQ(record, "cccc");
  record = "untouched";
  EXPECT_FALSE(file.read(4, record));
  EXPECT_FALSE(file.read(0, record));
  EXPECT_EQ(record, "untouched");
}

TEST_F(RecordFileTest, AFileEndsAtItsLastWholeRecord) {
  write_file("SHORT.DAT", "1111222233");
  host::RecordFile file("SHORT.DAT", 4);
  EXPECT_EQ(file.record_count(), 2u);
  std::string record;
  EXPECT_TRUE(file.read(2, record));
  EXPECT_EQ(record, "2222");
  EXPECT_FALSE(file.read(3, record));
  EXPECT_EQ(file.read_from(2, 3), std::vector<std::string>{"2222"});  // read together
  file.write(3, "3333");  // completes the short record in place
  EXPECT_EQ(file_bytes("SHORT.DAT"), "111122223333");
}

// A file past 4 GiB (a sparse one; on a 32-bit system a size and an offset of 32 bits would wrap):
// its records are counted, and its last record is written and read at its own offset.
TEST_F(RecordFileTest, RecordsPastFourGibibytesSitAtTheirOffsets) {
  constexpr std::size_t kLength = 240;
  constexpr std::uint64_t kRecords = (std::uint64_t{5} << 30) / kLength;  // 5 GiB of records
  {
    const int fd = open("BIG.DAT", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(kRecords * kLength)) != 0) {
      close(fd);
      GTEST_SKIP() << "this file system takes no file of 5 GiB";
    }
    close(fd);
  }
  host::RecordFile file("BIG.DAT", kLength);
  EXPECT_EQ(file.record_count(), kRecords);
  const std::string last(kLength, 'z');
  file.write(static_cast<std::size_t>(kRecords), last);
  std::string read;
  ASSERT_TRUE(file.read(static_cast<std::size_t>(kRecords), read));
  EXPECT_EQ(read, last);
  EXPECT_EQ(fs::file_size("BIG.DAT"), kRecords * kLength);
  std::ifstream in("BIG.DAT", std::ios::binary);
  in.seekg(static_cast<std::streamoff>((kRecords - 1) * kLength));
  std::string bytes(kLength, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(kLength));
  EXPECT_EQ(bytes, last);
}

TEST_F(RecordFileTest, OpeningCreatesAnEmptyFileInEitherMode) {
  { host::RecordFile file("NEW.DAT", 80, host::RecordFile::Mode::Read); }
  { host::RecordFile file("Other.Dat", 80); }
  EXPECT_EQ(fs::file_size("NEW.DAT"), 0u);
  EXPECT_EQ(fs::file_size("Other.Dat"), 0u);
}

// The message names the file as the door spelled it and the reason; the error carries the full
// path tried on this host and the operating system's error number, for the sysop's log.
TEST_F(RecordFileTest, FailuresNameTheFileAndTheReason) {
  fs::create_directory("FOLDER");
  write_file("DATA.DAT", "xxxx");
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  write_file("BIG.TXT", std::string(host::kSmallTextBytes + 1, 'x'));
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* file;
    const char* reason;
    int os_error = 0;
    const char* host_file = "";  // below the test's folder; "" for none
    bool has_fix = false;        // the error says what puts it right
  };
  const Case cases[] = {
      {"record file in a missing folder", [] { host::RecordFile("NOWHERE\\DATA.DAT", 4); },
       "NOWHERE\\DATA.DAT", "No such file or directory", ENOENT, "NOWHERE/DATA.DAT"},
      {"record file that is a folder", [] { host::RecordFile("folder", 4); }, "folder",
       "Is a directory", EISDIR, "FOLDER"},
      {"text file that is missing",
       [] { host::read_text_lines("MISSING.TXT", host::kSmallTextBytes); }, "MISSING.TXT",
       "No such file or directory", ENOENT, "MISSING.TXT"},
      {"text file that is a folder", [] { host::read_text_lines("FOLDER", host::kSmallTextBytes); },
       "FOLDER", "Is a directory", EISDIR, "FOLDER"},
      // Nothing but a plain file is opened: a FIFO or a device would hold the door or feed it
      // without end, and the opening itself never waits.
      {"text file that is a FIFO", [] { host::read_text_lines("PIPE", host::kSmallTextBytes); },
       "PIPE", "FIFO", 0, "PIPE", true},
      // A file read to its open's length is told apart by the status this host has cached.
      {"screen that is a FIFO",
       [] { host::read_text_file("PIPE", host::kScreenTextBytes, host::Extent::OpenLength); },
       "PIPE", "FIFO", 0, "PIPE", true},
      {"screen that is a folder",
       [] { host::read_text_lines("FOLDER", host::kScreenTextBytes, host::Extent::OpenLength); },
       "FOLDER", "Is a directory", EISDIR, "FOLDER"},
      {"record file that is a FIFO", [] { host::RecordFile("PIPE", 80); }, "PIPE", "FIFO", 0,
       "PIPE", true},
      {"append to a FIFO", [] { host::append_text_file("PIPE", "x"); }, "PIPE", "FIFO", 0, "PIPE",
       true},
      {"text file that is a device",
       [] { host::read_text_lines("/dev/zero", host::kSmallTextBytes); }, "/dev/zero", "device", 0,
       "/dev/zero", true},
      {"text file beyond its bound",
       [] { host::read_text_lines("BIG.TXT", host::kSmallTextBytes); }, "BIG.TXT",
       "larger than 64 KiB", 0, "BIG.TXT", true},
      {"a control character in the path",
       [] { host::read_text_lines(std::string("DATA.DAT\0.TXT", 13), host::kSmallTextBytes); },
       "DATA.DAT^@.TXT", "control character (byte 0 at position 9", 0, "", true},
      {"write into a missing folder", [] { host::write_text_file("NOWHERE/A.TXT", "x"); },
       "NOWHERE/A.TXT", "No such file or directory", ENOENT, "NOWHERE/A.TXT"},
      {"append into a missing folder", [] { host::append_text_file("NOWHERE/A.TXT", "x"); },
       "NOWHERE/A.TXT", "No such file or directory", ENOENT, "NOWHERE/A.TXT"},
      {"write to a file opened for reading",
       [] {
         host::RecordFile file("DATA.DAT", 4, host::RecordFile::Mode::Read);
         file.write(1, "yyyy");
       },
       "DATA.DAT", "Bad file descriptor", EBADF, "DATA.DAT"},
      {"record of the wrong length",
       [] {
         host::RecordFile file("DATA.DAT", 4);
         file.write(1, "yyyyy");
       },
       "DATA.DAT", ""},
  };
  const std::string here = fs::current_path().string() + "/";
  for (const Case& c : cases) {
    const std::string what = error_of(c.run);
    EXPECT_NE(what.find(c.file), std::string::npos) << c.what << ": " << what;
    EXPECT_NE(what.find(c.reason), std::string::npos) << c.what << ": " << what;
    try {
      c.run();
    } catch (const host::RuntimeError& error) {
      EXPECT_EQ(error.os_error, c.os_error) << c.what;
      const std::string host_file = c.host_file;
      EXPECT_EQ(error.file, host_file.empty()     ? ""
                            : host_file[0] == '/' ? host_file
                                                  : here + host_file)
          << c.what;
      EXPECT_EQ(error.fix.empty(), !c.has_fix) << c.what << ": " << error.fix;
    }
  }
  EXPECT_EQ(file_bytes("DATA.DAT"), "xxxx");
}

// The code that reads a file knows what puts it right; a fix the error brought along stays.
TEST_F(RecordFileTest, TheReaderAttachesTheFixOnce) {
  const auto fix = [](const host::RuntimeError& error) {
    return error.os_error == ENOENT ? std::string("write it") : std::string();
  };
  try {
    host::with_fix([] { return host::read_text_lines("MISSING.TXT", host::kSmallTextBytes); }, fix);
    FAIL() << "no error";
  } catch (const host::RuntimeError& error) {
    EXPECT_EQ(error.fix, "write it");
    EXPECT_NE(std::string(error.what()).find("MISSING.TXT"), std::string::npos);
  }
  try {
    host::with_fix([] { host::raise_runtime_error("bad", "F.TXT", ENOENT, "its own"); }, fix);
    FAIL() << "no error";
  } catch (const host::RuntimeError& error) {
    EXPECT_EQ(error.fix, "its own");
  }
  EXPECT_EQ(host::with_fix([] { return 7; }, fix), 7);
}

TEST_F(RecordFileTest, FilesAreNotInheritedByPrograms) {
  host::RecordFile file("DATA.DAT", 4);
  EXPECT_TRUE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(RecordFileTest, LockHoldsOneRecordAgainstOtherProcesses) {
  host::RecordFile file("PLAYERS.DAT", 10);
  file.write(3, std::string(10, ' '));
  ASSERT_TRUE(file.lock(2));
  // What another process sees: which of the three records is locked.
  auto locked_records = [] {
    int probe[2];
    if (pipe(probe) != 0) return std::string("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open("PLAYERS.DAT", O_RDWR);
      std::string seen;
      for (int record = 1; record <= 3; ++record) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = (record - 1) * 10;
        lock.l_len = 10;
        fcntl(fd, F_GETLK, &lock);
        seen += lock.l_type == F_UNLCK ? '-' : 'L';
      }
      ssize_t n = write(probe[1], seen.data(), seen.size());
      _exit(n == 3 ? 0 : 1);
    }
    close(probe[1]);
    char buf[3] = {};
    ssize_t n = read(probe[0], buf, 3);
    close(probe[0]);
    waitpid(pid, nullptr, 0);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  EXPECT_EQ(locked_records(), "-L-");
  file.unlock(2);
  EXPECT_EQ(locked_records(), "---");
}

// Another process holding a record's lock for longer than the wait: the lock gives up then (the
// files are busy) and takes nothing; other records stay free; a signal of another kind arriving
// meanwhile neither ends the wait early nor makes it fail; once the holder lets go, the lock is
// taken.
TEST_F(RecordFileTest, LockWaitsABoundedTimeForAnotherProcessThenGivesUp) {
  host::RecordFile file("PLAYERS.DAT", 10);
  file.write(3, std::string(10, ' '));
  LockHolder holder("PLAYERS.DAT", {.start = 10, .length = 10}, [](const LockHolder::Held& held) {
    if (!held.released()) return 2;
    // The parent waits for the lock by now: a signal of another kind first, then the release.
    usleep(100'000);
    kill(getppid(), SIGUSR1);
    usleep(100'000);
    return 0;
  });
  ASSERT_TRUE(holder.holding());

  EXPECT_FALSE(file.lock(2, host::Millis(200)));
  ASSERT_TRUE(file.lock(1, host::Millis(200)));
  file.unlock(1);

  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  struct sigaction old {};
  sigaction(SIGUSR1, &quiet, &old);  // no SA_RESTART: the wait sees EINTR
  holder.let_go();
  EXPECT_TRUE(file.lock(2, host::Millis(10'000)));
  file.unlock(2);
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(RecordFileTest, TextLinesSplitAtEveryKindOfLineEnd) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\"quoted, with comma\",x\r\n", {"\"quoted, with comma\",x"}},
      {std::string("nul\0byte\x1a", 9), {std::string("nul\0byte\x1a", 9)}},
  };
  for (const Case& c : cases) {
    write_file("LINES.TXT", c.bytes);
    EXPECT_EQ(host::read_text_lines("lines.txt", host::kSmallTextBytes), c.lines) << c.bytes;
  }
}

// The lines are read a piece at a time: line ends split between two reads (short lines with CR LF
// ends, so that some read ends between a CR and its LF), a line's part carried over to the next
// read, short or long, and lines longer than a read come out as from one read of the whole file.
TEST_F(RecordFileTest, TextLinesAcrossTheReadsOfALongFile) {
  std::string text;
  for (int i = 0; text.size() < 1'200'000; ++i) {
    text += std::string(static_cast<std::size_t>(i % 3), 'a') + "\r\n";
    if (i % 997 == 0) text += std::string(static_cast<std::size_t>(i % 3000), 'b') + "\n";
    if (i == 300'000) text += std::string(200'000, 'c') + "\r";
  }
  text += "last\r";
  write_file("LONG.TXT", text);
  const std::vector<std::string> expected = host::split_text_lines(text);
  EXPECT_TRUE(host::read_text_lines("long.txt", host::kListTextBytes) == expected);
  host::TextLineReader reader("LONG.TXT", host::kListTextBytes);
  std::string_view line;
  for (const std::string& want : expected) {
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line.size(), want.size());
    EXPECT_TRUE(line == want);
  }
  EXPECT_FALSE(reader.next(line));
  EXPECT_FALSE(reader.next(line));
  // Handed out as runs of whole lines, the same lines: the CR last in a read waits for its LF.
  host::TextLineReader runs("LONG.TXT", host::kListTextBytes);
  std::vector<std::string> taken;
  for (std::string_view held; runs.next_lines(held);)
    while (host::take_text_line(held, line)) taken.emplace_back(line);
  EXPECT_TRUE(taken == expected);
}

// A small file gets a buffer of its length when it is opened; one that grows before it is read is
// still read to its new end, a line longer than that buffer and a CR LF across reads included.
TEST_F(RecordFileTest, TextLinesOfAFileThatGrewAfterItWasOpened) {
  write_file("GROWS.TXT", "one\r");
  host::TextLineReader reader("grows.txt", host::kListTextBytes);
  const std::string longer(100'000, 'x');
  std::ofstream(fs::path("GROWS.TXT"), std::ios::binary | std::ios::app)
      << "\n" + longer + "\r\nend";
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  EXPECT_TRUE(lines == std::vector<std::string>({"one", longer, "end"}));
}

// A file nothing changes while visits run is read to the length its open found, and is whole all
// the same: one that grew after its open is read on to its new end, one whose open shows no length
// (the files of /proc) to its end.
TEST_F(RecordFileTest, FilesReadToTheirOpenLengthAreWhole) {
  write_file("SCREEN.CNS", "line one\r\nline two\r\n");
  EXPECT_EQ(host::read_text_file("screen.cns", host::kScreenTextBytes, host::Extent::OpenLength),
            "line one\r\nline two\r\n");
  EXPECT_TRUE(
      host::read_text_lines("screen.cns", host::kSmallTextBytes, host::Extent::OpenLength) ==
      std::vector<std::string>({"line one", "line two"}));
  write_file("EMPTY.CNS", "");
  EXPECT_EQ(host::read_text_file("empty.cns", host::kScreenTextBytes, host::Extent::OpenLength),
            "");
  const std::string status =
      host::read_text_file("/proc/self/status", host::kScreenTextBytes, host::Extent::OpenLength);
  EXPECT_NE(status.find("\nVmRSS:"), std::string::npos) << status;

  write_file("GROWS.TXT", "one\r\n");
  host::TextLineReader reader("grows.txt", host::kListTextBytes, host::Extent::OpenLength);
  std::ofstream(fs::path("GROWS.TXT"), std::ios::binary | std::ios::app) << "two\r\nthree";
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  EXPECT_TRUE(lines == std::vector<std::string>({"one", "two", "three"}));

  // Past its kind's bound it is refused as a file read to its end is.
  write_file("LARGE.CFG", std::string(host::kSmallTextBytes + 1, 'x'));
  EXPECT_NE(error_of([] {
              host::read_text_lines("large.cfg", host::kSmallTextBytes, host::Extent::OpenLength);
            }).find("is larger than 64 KiB"),
            std::string::npos);
  EXPECT_NE(error_of([] {
              host::read_text_file("large.cfg", host::kSmallTextBytes, host::Extent::OpenLength);
            }).find("is larger than 64 KiB"),
            std::string::npos);
}

TEST_F(RecordFileTest, WriteReplacesAndAppendAddsWithTheUsualMode) {
  mode_t old_mask = umask(022);
  host::append_text_file("NEWS.TXT", "first\r\n");
  host::append_text_file("news.txt", "second\r\n");  // the same file, found in another case
  host::write_text_file("DATE.DAT", "a much longer first text\r\n");
  host::write_text_file("Date.Dat", "short\r\n");
  umask(old_mask);
  EXPECT_EQ(file_bytes("NEWS.TXT"), "first\r\nsecond\r\n");
  EXPECT_FALSE(fs::exists("news.txt"));
  EXPECT_EQ(file_bytes("DATE.DAT"), "short\r\n");
  EXPECT_EQ(fs::status("NEWS.TXT").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read |
                                                      fs::perms::others_read);
}

// A file replaced whole keeps its permissions, whether or not they are what a new file gets.
TEST_F(RecordFileTest, AReplacedFileKeepsItsPermissions) {
  const mode_t old_mask = umask(022);
  for (const mode_t mode : {0600, 0644, 0664, 0640}) {
    write_file("TimeLeft.1", "1\r\n");
    ASSERT_EQ(chmod("TimeLeft.1", mode), 0);
    host::write_text_file("TIMELEFT.1", "2\r\n");
    EXPECT_EQ(file_bytes("TimeLeft.1"), "2\r\n");
    EXPECT_EQ(static_cast<mode_t>(fs::status("TimeLeft.1").permissions()), mode)
        << std::oct << mode;
  }
  umask(old_mask);
  EXPECT_FALSE(fs::exists("TIMELEFT.1"));
}

TEST_F(RecordFileTest, AppendsFromSeveralProcessesStayWhole) {
  const int kWriters = 4, kLines = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      const std::string line = std::string(60, static_cast<char>('A' + w)) + "\r\n";
      try {
        for (int i = 0; i < kLines; ++i) host::append_text_file("MAIL.1", line);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  const std::vector<std::string> lines = host::read_text_lines("MAIL.1", host::kSmallTextBytes);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
  for (const std::string& line : lines)
    EXPECT_EQ(line, std::string(60, line.front())) << "a line was torn";
}

TEST_F(RecordFileTest, FileReadable) {
  write_file("THERE.DAT", "");
  fs::create_directory("DIR");
  EXPECT_TRUE(host::file_readable("there.dat"));
  EXPECT_FALSE(host::file_readable("MISSING.DAT"));
  EXPECT_FALSE(host::file_readable("dir"));
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  EXPECT_FALSE(host::file_readable("pipe"));  // and the test does not wait for a writer
}

TEST_F(RecordFileTest, FirstField) {
  struct Case {
    const char* line;
    const char* field;
  };
  const Case cases[] = {
      {"castle\\", "castle\\"},
      {"   castle\\,other", "castle\\"},
      {"\"with, comma\",next", "with, comma"},
      {"  \"open quote", "open quote"},
      {"trailing  ", "trailing  "},
      {",empty first", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host::first_field(c.line), c.field) << c.line;
}

}  // namespace
