// Many nodes on one game folder, the ring: door processes, each with its own node number and
// caller, make bank transfers among the players who are in the castle on the other nodes at the
// same time, leaving and coming back between rounds, while plain writer processes stand in for the
// main game and rewrite every record under its lock. Afterwards no money is lost or made, no change
// of the writers' is lost, every record is whole, and every mail file holds one whole line per
// transfer.
//
// Every process of a node or of a writer runs on a host (e2e::Host): this machine's own
// namespaces, or those of a board host of the cluster test, sharing the folder over a network
// file system.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace many_nodes {

inline constexpr int kMaxNodes = 8;

struct Plan {
  int nodes = kMaxNodes;         // at most kMaxNodes
  int visits = 5;                // per node, one after another
  int transfers_per_visit = 26;  // 8 x 5 x 26 = 1040 transfers in all
  // Where node N's door runs (1-based); every node on this machine when empty.
  std::function<e2e::Host(int node)> host_of;
  // One plain writer on each of these hosts.
  std::vector<e2e::Host> writer_hosts = {e2e::Host{}};
};

// Lays out the ring's game in `game`: a player for each node, NAMELIST.DAT, a drop file per node.
void write_game(const e2e::GameFolder& game, const Plan& plan);

// What a run left: per node an empty text when every step went as planned (otherwise what went
// wrong), and how often the writers rewrote each record in all.
struct Run {
  std::vector<std::string> failures;
  std::array<long long, kMaxNodes> rewrites{};
  std::vector<std::string> writer_failures;  // empty texts for writers that ended well
};
Run play(const e2e::GameFolder& game, const Plan& plan);

// What the files hold against the plan, counted (none of it asserted).
struct Tally {
  long long money_expected = 0;  // in all players' hands and banks
  long long money_found = 0;
  long long rewrites_expected = 0;  // the writers' rewrites, as experience
  long long rewrites_found = 0;
  int records_wrong = 0;         // records whose money, experience, name or form is not as planned
  int mail_lines_wrong = 0;      // lines missing, torn or extra, in all mail files
  int transfers = 0;             // planned in all
  std::string first_difference;  // the first record or mail file that differs, described
};
Tally tally(const e2e::GameFolder& game, const Plan& plan, const Run& run);

// Asserts (gtest) that the run went as planned and the files are exactly as planned.
void expect_exact(const e2e::GameFolder& game, const Plan& plan, const Run& run);

}  // namespace many_nodes
