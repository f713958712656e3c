// find_player for the last of 100,000 records against a plain sequential read of the same file
// (64 KiB read() calls to the end), measured in the same run. The scan must stay within 3 times
// the plain read; "ratio" is find_player's time over the read's, both timed in each iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door/visit.h"
#include "gamedata/player_record.h"

namespace {

constexpr int kRecords = 100'000;

// A folder holding PLAYERS.DAT with kRecords records named P00000, P00001, ...
class PlayerFile {
 public:
  PlayerFile() {
    char folder[] = "/tmp/vocast-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    dir_ = folder;
    path_ = dir_ + "/PLAYERS.DAT";
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(kRecords) * gamedata::RecordLength);
    for (int i = 0; i < kRecords; ++i) {
      std::string record(gamedata::RecordLength, ' ');
      char name[16];
      std::snprintf(name, sizeof name, "P%05d", i);
      record.replace(0, 6, name);
      record.replace(15, 3, "100");
      record[55] = '|';
      bytes += record;
    }
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    door::install_visit_calls();
    door::visit().DataDir = dir_ + "/";
    door::visit().MaxForestFights = "30";
    door::visit().MaxPlayerFights = "3";
  }
  ~PlayerFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

const PlayerFile& player_file() {
  static PlayerFile file;
  return file;
}

const std::string kLast = "p99999";

std::size_t sequential_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  static char buffer[64 * 1024];
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

void BM_SequentialRead(benchmark::State& state) {
  const std::string& path = player_file().path();
  for (auto _ : state) benchmark::DoNotOptimize(sequential_read(path));
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMicrosecond);

void BM_FindPlayerLast(benchmark::State& state) {
  player_file();
  for (auto _ : state) {
    if (!gamedata::find_player(kLast)) state.SkipWithError("last record not found");
  }
}
BENCHMARK(BM_FindPlayerLast)->Unit(benchmark::kMicrosecond);

void BM_FindPlayerOverRead(benchmark::State& state) {
  const std::string& path = player_file().path();
  using Clock = std::chrono::steady_clock;
  Clock::duration find{}, read{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(sequential_read(path));
    auto t1 = Clock::now();
    if (!gamedata::find_player(kLast)) state.SkipWithError("last record not found");
    auto t2 = Clock::now();
    read += t1 - t0;
    find += t2 - t1;
  }
  state.counters["ratio"] = static_cast<double>(find.count()) / static_cast<double>(read.count());
}
BENCHMARK(BM_FindPlayerOverRead)->Unit(benchmark::kMicrosecond);

}  // namespace
