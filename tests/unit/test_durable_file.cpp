#include <errno.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../lock_holder.h"
#include "door_test.h"
#include "host/durable_file.h"
#include "host/runtime_error.h"

namespace {

class LockedFileTest : public DoorInFolderTest {};

// Another process keeps the file's lock (a node on a host that was lost): the wait for it ends
// with the run-time error that says the files are busy, and the file is untouched; once the lock
// goes, the file opens.
TEST_F(LockedFileTest, ALockKeptPastTheWaitRaisesBusyAndTheFileOpensOnceItGoes) {
  std::ofstream("vocast-transfer.2") << "held";
  LockHolder holder("vocast-transfer.2", {});
  ASSERT_TRUE(holder.holding());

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

  holder.release();
  std::optional<host::LockedFile> file =
      host::LockedFile::open("vocast-transfer.2", false, host::Millis(200));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->read_all(host::kSmallTextBytes), "held");
}

}  // namespace
