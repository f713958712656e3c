// The node argument of the command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "door/startup.h"

namespace {

struct NodeCase {
  const char* tail;
  std::optional<int> node;
};

class NodeArgument : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeArgument, IsTheTwoCharactersAfterTheFirstN) {
  EXPECT_EQ(door::parse_node_argument(GetParam().tail), GetParam().node) << GetParam().tail;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, NodeArgument,
    ::testing::Values(NodeCase{"N0", 0}, NodeCase{"N1", 1}, NodeCase{"N18", 18},
                      NodeCase{"n18", 18}, NodeCase{"N123", 12}, NodeCase{"NODE5", 0},
                      NodeCase{"N-1", -1}, NodeCase{"N", 0}, NodeCase{"X N", 0}, NodeCase{"N 3", 3},
                      NodeCase{"/N3", 3}, NodeCase{"   N7", 7}, NodeCase{"X9 N4 N5", 4},
                      NodeCase{"N4\rN5", 4}, NodeCase{"X\rN5", std::nullopt},
                      NodeCase{"N1 --line=stdio", 1}, NodeCase{"-n2", 2}, NodeCase{"N9X", 9},
                      NodeCase{"N 12", 1}, NodeCase{"NX", 0}, NodeCase{"N.5", 0},
                      NodeCase{"N1.", 1}, NodeCase{"", std::nullopt}, NodeCase{"X", std::nullopt},
                      NodeCase{"/?", std::nullopt}));

}  // namespace
