// A bank transfer across board hosts against one on a single host, measured in the same run. Two
// game folders of two nodes each: one on this host's own file system with both doors here, one
// on the cluster's GlusterFS volume with the coherent profile, node 1's door on this host (A) and
// node 2's on the other (B). Node 1 sends 1 to node 2's player again and again, taking turns
// between the two folders; each sample is the time from the caller's last "y" to the bank's
// prompt, that is the whole transfer (journal, both records, the mail line).
//
//   scripts/cluster-test.sh build/cluster_bench [--runs=N]     (51 runs by default)
//
// Outside a cluster (no VOCAST_CLUSTER_COHERENT) it measures the one-host figure alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "test_castle_visit.h"

namespace {

namespace k = castle_e2e;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cluster_bench: %s\n", what.c_str());
  std::exit(2);
}

void must(const std::string& failed) {
  if (!failed.empty()) fail(failed);
}

// Node 1's caller in the bank of `game`, with node 2's caller in the castle on `other`.
struct Bank {
  e2e::GameFolder game;
  std::optional<k::NodeCaller> sender;
  std::optional<k::NodeCaller> recipient;

  Bank(const std::string& parent, const e2e::Host& other) : game(parent) {
    std::vector<gamedata::PlayerRecord> records;
    for (const char* name : {"Alda", "Bern"}) {
      records.push_back(k::caller_with("1000000", "5000"));
      records.back().name = name;
    }
    k::write_node_per_player(game, records);
    recipient.emplace(game, 2, other);
    must(recipient->expect(k::kPause));
    must(recipient->step(" ", k::kMenu));
    must(recipient->expect(k::kPrompt));
    sender.emplace(game, 1);
    must(sender->expect(k::kPause));
    must(sender->step(" ", k::kMenu));
    must(sender->expect(k::kPrompt));
    must(sender->step("r", k::kBank));
    must(sender->expect(k::kPrompt));
  }

  // One transfer of 1 to Bern: the milliseconds from the confirmation to the bank's prompt.
  double transfer() {
    must(sender->step("t", "Transfer How much ?"));
    must(sender->expect(k::kLineCursor));
    must(sender->step("1\r", "Transfer to whom?"));
    must(sender->expect(k::kLineCursor));
    must(sender->step("Bern\r", "Do you mean "));
    must(sender->step("y", "Do you really want to send"));
    const Clock::time_point start = Clock::now();
    must(sender->step("y", k::kBank));
    must(sender->expect(k::kPrompt));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void print_row(const char* name, const std::vector<double>& samples) {
  std::printf("| %-46s | %7.1f | %7.1f | %7.1f |\n", name, quantile(samples, 0.1),
              quantile(samples, 0.5), quantile(samples, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 51;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(arg.c_str() + 7));
    } else {
      fail("usage: cluster_bench [--runs=N]");
    }
  }
  const char* coherent = std::getenv("VOCAST_CLUSTER_COHERENT");
  const char* other = std::getenv("VOCAST_CLUSTER_OTHER_HOST");

  Bank local(std::filesystem::temp_directory_path().string(), e2e::Host{});
  std::optional<Bank> shared;
  if (coherent && other) {
    shared.emplace(coherent, e2e::Host{static_cast<pid_t>(std::atol(other))});
  }
  std::vector<double> one_host, across;
  for (int run = 0; run < runs; ++run) {
    one_host.push_back(local.transfer());
    if (shared) across.push_back(shared->transfer());
  }

  std::printf("a bank transfer, confirmation to prompt, %d runs (ms)\n\n", runs);
  std::printf("| %-46s | %7s | %7s | %7s |\n", "game folder", "p10", "median", "p90");
  std::printf("|%s|---------|---------|---------|\n", std::string(48, '-').c_str());
  print_row("this host's file system, one host", one_host);
  if (!shared) {
    std::printf("\nnot in a cluster: run it with scripts/cluster-test.sh for the other figure\n");
    return 0;
  }
  print_row("GlusterFS, coherent profile, across two hosts", across);
  std::printf("\nacross hosts / one host (medians): %.1f\n",
              quantile(across, 0.5) / quantile(one_host, 0.5));
  return 0;
}
