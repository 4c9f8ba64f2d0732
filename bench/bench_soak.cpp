// A long run: 100,000 PAYs through the export's code path, one device, against the terminal
// simulator in a child process (so that its books of approved sales do not count).  It
// reports the growth of the process's peak memory over the run and the 99th percentile of
// a PAY's time over the first and the last 2,000 PAYs, with their limits: growth under
// 20 MB (the log queues are bounded), the late percentile within twice the early one.
// The device log the run writes is measured and deleted afterwards.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interface/exports.h"
#include "platform/ole_string.h"
#include "terminal.h"

namespace {

constexpr int kPays = 100000;
constexpr int kWindow = 2000;
constexpr double kGrowthLimitMb = 20;
constexpr double kP99Ratio = 2;

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMb(const char* aField) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(aField, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
  return 0;
}

double P99(std::vector<double> aMs) {
  std::sort(aMs.begin(), aMs.end());
  return aMs[static_cast<std::size_t>(0.99 * static_cast<double>(aMs.size() - 1))];
}

// The simulator in a child process; its port comes back through a pipe.
class ChildTerminal {
 public:
  ChildTerminal() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      close(fds[0]);
      planet_sim::Terminal terminal;
      terminal.Start();
      const std::uint16_t port = terminal.Port();
      if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
      pause();
      _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &fPort, sizeof fPort) != sizeof fPort) fPort = 0;
    close(fds[0]);
  }
  ~ChildTerminal() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
    }
  }
  std::uint16_t Port() const { return fPort; }

 private:
  pid_t fPid = -1;
  std::uint16_t fPort = 0;
};

// One exported operation, called in-process the way the exports run it.
std::int16_t Call(zp::ExportOperation aOperation, const std::string& aXml,
                  std::string* aOut = nullptr) {
  auto in = zp::ToBstr(aXml);
  decltype(in) out = nullptr;
  decltype(in) err = nullptr;
  const std::int16_t s = zp::RunExport(aOperation, in, &out, &err);
  if (aOut != nullptr) *aOut = zp::FromBstr(out);
  zp::platform::OleFreeString(in);
  zp::platform::OleFreeString(out);
  zp::platform::OleFreeString(err);
  return s;
}

std::string Between(const std::string& aText, const std::string& aOpen, const std::string& aClose) {
  const auto a = aText.find(aOpen);
  if (a == std::string::npos) return "";
  const auto b = aText.find(aClose, a + aOpen.size());
  return aText.substr(a + aOpen.size(), b - a - aOpen.size());
}

void BM_HundredThousandPays(benchmark::State& state) {
  ChildTerminal terminal;  // before the library is loaded: the child holds none of it
  if (terminal.Port() == 0) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  for (auto _ : state) {
    zp::LibraryLoad();
    const std::string logId = "soak" + std::to_string(getpid());
    auto envelope = [&](int aHandle, const std::string& aBody) {
      return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
             (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
             "<LogId>" + logId +
             "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
             std::to_string(terminal.Port()) + "</Port></Connection>" + aBody + "</Request>";
    };
    std::string out;
    Call(zp::ExportOperation::OPEN, envelope(0, ""), &out);
    const int handle = std::stoi(Between(out, "<Handle>", "</Handle>"));
    const std::string sale =
        envelope(handle,
                 "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>12.50</Amount>"
                 "<Action>PAY</Action></Payment>");
    std::string logFile;
    const double before = StatusMb("VmRSS");
    std::vector<double> ms(kPays);
    int failed = 0;
    for (int i = 0; i < kPays; ++i) {
      const auto start = std::chrono::steady_clock::now();
      failed += Call(zp::ExportOperation::PAY, sale, i == 0 ? &out : nullptr) != 0 ? 1 : 0;
      ms[static_cast<std::size_t>(i)] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (i == 0) logFile = Between(out, "<LogFileName>", "</LogFileName>");
    }
    const double peak = StatusMb("VmHWM");
    Call(zp::ExportOperation::CLOSE, envelope(handle, ""));
    zp::LibraryUnload();

    // The device log: its file and the ones moved aside from it.
    namespace fs = std::filesystem;
    const fs::path log(logFile);
    const std::string stem = log.stem().string();
    std::uintmax_t bytes = 0;
    int files = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(log.parent_path(), ec)) {
      if (e.path().filename().string().rfind(stem, 0) != 0) continue;
      bytes += e.file_size(ec);
      ++files;
      fs::remove(e.path(), ec);
    }

    const double growth = peak - before;
    const double early = P99({ms.begin(), ms.begin() + kWindow});
    const double late = P99({ms.end() - kWindow, ms.end()});
    std::printf(
        "goal 3 (soak): %d PAYs (%d failed): peak memory %.1f MB, %.1f MB above the %.1f MB after "
        "OPEN "
        "(limit %.0f MB): %s\n"
        "p99 of a PAY: first %d %.3f ms, last %d %.3f ms, ratio %.2f (limit %.0f): %s\n"
        "device log: %.0f bytes per PAY, %.1f MB in %d files\n",
        kPays, failed, peak, growth, before, kGrowthLimitMb,
        growth < kGrowthLimitMb ? "within" : "OVER", kWindow, early, kWindow, late, late / early,
        kP99Ratio, late <= kP99Ratio * early ? "within" : "OVER",
        static_cast<double>(bytes) / kPays, static_cast<double>(bytes) / 1e6, files);
    state.counters["growth_MB"] = growth;
    state.counters["p99_first_ms"] = early;
    state.counters["p99_last_ms"] = late;
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_HundredThousandPays)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
