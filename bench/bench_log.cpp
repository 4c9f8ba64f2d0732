// Log writer: the caller's cost of one Write, and the lines per second the log thread puts
// on disk, beside a plain open-append-close loop writing the same lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log/log_writer.h"

namespace {

std::string Dir() {
  const auto d = std::filesystem::temp_directory_path() / "zppa-bench-log";
  std::filesystem::create_directories(d);
  return d.string();
}

const std::string kLine = "Read:" + std::string(100, 'x');

void BM_LogWriter_CallerWrite(benchmark::State& state) {
  std::filesystem::remove(Dir() + "/caller.log");
  zp::tZP_LogWriter w("caller", Dir(), 0, false);
  for (auto _ : state)
    w.Write(zp::tZP_MessageType::let_info, kLine);
}
// 20,000 lines stay within the queue's bound: the caller's own cost.  Past the bound the
// caller waits for the disk (see BM_LogWriter_ThreadToDisk).
BENCHMARK(BM_LogWriter_CallerWrite)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogWriter_ThreadToDisk(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::filesystem::remove(Dir() + "/thread.log");
    zp::tZP_LogWriter w("thread", Dir(), 0, false);
    for (int i = 0; i < lines; ++i)
      w.Write(zp::tZP_MessageType::let_info, kLine);
    // The destructor returns once every line is on disk.
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_LogWriter_ThreadToDisk)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainAppendLoop(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string path = Dir() + "/plain.log";
  const std::string line = "2026-12-09 14:05:07:042 - " + kLine + "\r\n";
  for (auto _ : state) {
    std::filesystem::remove(path);
    for (int i = 0; i < lines; ++i) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      flock(fd, LOCK_EX);
      benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_PlainAppendLoop)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
