#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "door_test.h"
#include "host/durable_file.h"
#include "host/runtime_error.h"

namespace {

class LockedFileTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    use_temp_dir();
  }
};

// Another process keeps the file's lock (a node on a host that was lost): the wait for it ends
// with the run-time error that says the files are busy, and the file is untouched; once the lock
// goes, the file opens.
TEST_F(LockedFileTest, ALockKeptPastTheWaitRaisesBusyAndTheFileOpensOnceItGoes) {
  std::ofstream("vocast-transfer.2") << "held";
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open("vocast-transfer.2", O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0 || write(ready[1], "L", 1) != 1) _exit(1);
    char byte;
    _exit(read(release[0], &byte, 1) == 1 ? 0 : 2);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  try {
    host::LockedFile::open("vocast-transfer.2", false, host::Millis(200));
    ADD_FAILURE() << "opened a file another process holds";
  } catch (const host::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("the game's files are busy: vocast-transfer.2"),
              std::string::npos)
        << error.what();
    EXPECT_NE(error.fix.find("cut off"), std::string::npos) << error.fix;
    EXPECT_EQ(error.os_error, EAGAIN);
  }

  ASSERT_EQ(write(release[1], "R", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  std::optional<host::LockedFile> file =
      host::LockedFile::open("vocast-transfer.2", false, host::Millis(200));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->read_all(host::kSmallTextBytes), "held");
}

}  // namespace
