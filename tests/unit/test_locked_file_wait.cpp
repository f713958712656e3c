// A locked file opened against another process that holds its lock: the wait (in the event loop)
// ends when the holder lets go or at the deadline, and a wait that ended at the deadline never
// leaves the file locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "host/durable_file.h"

namespace {

using namespace std::chrono_literals;

// Another process: takes the lock on `path` when told ("l"), lets go when told ("u"), ends when
// its pipe closes. Each command is answered with one byte once it is done.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int to[2], from[2];
    EXPECT_EQ(pipe(to), 0);
    EXPECT_EQ(pipe(from), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(to[1]);
      close(from[0]);
      const int fd = open(path.c_str(), O_RDWR);
      char command;
      while (read(to[0], &command, 1) == 1) {
        struct flock lock {};
        lock.l_type = command == 'l' ? F_WRLCK : F_UNLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLKW, &lock) != 0) _exit(2);
        if (write(from[1], "k", 1) != 1) _exit(3);
      }
      _exit(0);
    }
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Holder() {
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  void tell(char command) {
    ASSERT_EQ(write(to_, &command, 1), 1);
    char answer;
    ASSERT_EQ(read(from_, &answer, 1), 1);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

class LockedFileWaitTest : public ::testing::Test {
 protected:
  LockedFileWaitTest() {
    static int number = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("vocast-lock-" + std::to_string(getpid()) + "-" + std::to_string(++number) + ".dat"))
                .string();
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  }
  ~LockedFileWaitTest() override {
    close(fd_);
    std::filesystem::remove(path_);
  }
  host::Millis in(host::Millis time) { return host::clock().monotonic() + time; }

  std::string path_;
  int fd_ = -1;
};

TEST_F(LockedFileWaitTest, AFreeFileIsTakenAtOnceAndAMissingOneMade) {
  EXPECT_TRUE(host::LockedFile::open_within(path_, in(0ms)));
  std::filesystem::remove(path_);
  EXPECT_TRUE(host::LockedFile::open_within(path_, in(0ms)));
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(LockedFileWaitTest, AWaitPastItsDeadlineEndsAndLeavesTheFileFree) {
  Holder holder(path_);
  holder.tell('l');
  const host::Millis start = host::clock().monotonic();
  EXPECT_FALSE(host::LockedFile::open_within(path_, in(100ms)));
  EXPECT_GE(host::clock().monotonic() - start, 100ms);
  // The wait goes on in the kernel and gets the lock once the holder lets go, then lets it go
  // at once: the holder can take it back (it would wait here for good otherwise).
  holder.tell('u');
  holder.tell('l');
  holder.tell('u');
}

TEST_F(LockedFileWaitTest, TheWaitEndsWhenTheHolderLetsGo) {
  Holder holder(path_);
  holder.tell('l');
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    holder.tell('u');
  });
  {
    std::optional<host::LockedFile> file = host::LockedFile::open_within(path_, in(10s));
    EXPECT_TRUE(file);
    later.join();
    file->replace("held");
  }
  holder.tell('l');
  EXPECT_EQ(host::LockedFile::open_within(path_, in(0ms)), std::nullopt);
  holder.tell('u');
}

}  // namespace
