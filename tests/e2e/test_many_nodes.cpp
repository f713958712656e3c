// Many nodes on one game folder on this machine: eight door processes make 1040 bank transfers
// among the players in the castle on the other nodes, leaving and coming back between rounds,
// while a plain writer stands in for the main game (see many_nodes.h). Nothing is lost or made,
// no rewrite of the writer's is lost, every record and every mail line is whole.
#include <gtest/gtest.h>

#include "many_nodes.h"

namespace {

TEST(ManyNodes, TransfersAmongPlayersInTheCastleLoseNothing) {
  e2e::GameFolder game;
  const many_nodes::Plan plan;
  many_nodes::write_game(game, plan);
  const many_nodes::Run run = many_nodes::play(game, plan);
  many_nodes::expect_exact(game, plan, run);
}

}  // namespace
