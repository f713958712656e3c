// What every unit test starts from: a caller that reads nothing is not waited for at the end of
// the program (the wait would move the test clock under the test's feet).
#include <gtest/gtest.h>

#include "line/serial.h"

namespace {

class UnitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { line::drain_limit = std::chrono::milliseconds(0); }
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new UnitEnvironment);

}  // namespace
