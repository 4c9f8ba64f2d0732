// The exported PAY against a terminal that answers at once, beside a bare socket client
// doing the same exchange (connect, send the same request frame, read the response frame,
// send the ACK, close); memory per open device; the cost of loading and unloading.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <zppa/zppa.h>

#include "base/text.h"
#include "platform/dynlib.h"
#include "terminal.h"

namespace {

using BSTR = zppa_bstr;

struct Lib {
  Lib() {
    h = zp::platform::LoadLibrary(ZPPA_LIBRARY_PATH);
    alloc = reinterpret_cast<zppa_alloc_string_fn>(
        zp::platform::GetProcAddress(h, "SysAllocStringLen"));
    freeStr =
        reinterpret_cast<zppa_free_string_fn>(zp::platform::GetProcAddress(h, "SysFreeString"));
  }
  ~Lib() { zp::platform::FreeLibrary(h); }
  std::int16_t Call(const char* aName, const std::string& aXml, std::string* aOut = nullptr) {
    auto fn = reinterpret_cast<zppa_operation_fn>(zp::platform::GetProcAddress(h, aName));
    const std::u16string u = zp::text::Utf8ToUtf16(aXml);
    BSTR in = alloc(u.data(), static_cast<std::uint32_t>(u.size()));
    BSTR out = nullptr;
    BSTR err = nullptr;
    const std::int16_t s = fn(in, &out, &err);
    if (aOut != nullptr && out != nullptr) *aOut = zp::text::Utf16ToUtf8(out);
    freeStr(in);
    freeStr(out);
    freeStr(err);
    return s;
  }
  zp::platform::LibraryHandle h;
  zppa_alloc_string_fn alloc;
  zppa_free_string_fn freeStr;
};

std::string Envelope(std::uint16_t aPort, int aHandle, const std::string& aBody) {
  return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
         (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
         "<LogId>bench</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
         std::to_string(aPort) + "</Port></Connection>" + aBody + "</Request>";
}

const std::string kSale =
    "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>12.50</Amount><Action>PAY</"
    "Action></Payment>";

void BM_Exported_PAY(benchmark::State& state) {
  planet_sim::Terminal terminal;
  terminal.Start();
  Lib lib;
  std::string out;
  lib.Call("OPEN", Envelope(terminal.Port(), 0, ""), &out);
  for (auto _ : state) {
    if (lib.Call("PAY", Envelope(terminal.Port(), 1, kSale)) != 0)
      state.SkipWithError("PAY failed");
  }
  terminal.Stop();
}
BENCHMARK(BM_Exported_PAY)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_BareSocketExchange(benchmark::State& state) {
  planet_sim::Terminal terminal;
  terminal.Start();
  const std::string request =
      "<Request Type=\"EftSettlementEmv\" SequenceNumber=\"1209143005\" "
      "RequesterTransRefNum=\"S017261209143005\">"
      "<EftSettlementType>Sale-Terminal</EftSettlementType><Amount>12.50</Amount>"
      "<TimeStamp>20261209143005</TimeStamp></Request>\r\n";
  const planet_sim::Bytes frame = planet_sim::Frame(0xFF, request);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(terminal.Port());
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  std::vector<std::uint8_t> buf(65536);
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) state.SkipWithError("connect");
    benchmark::DoNotOptimize(send(fd, frame.data(), frame.size(), 0));
    std::vector<std::uint8_t> got;
    std::size_t etx = std::string::npos;
    while (etx == std::string::npos || got.size() < etx + 3) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + n);
      if (etx == std::string::npos) {
        const auto* p = static_cast<const std::uint8_t*>(std::memchr(got.data(), 0x03, got.size()));
        if (p != nullptr) etx = static_cast<std::size_t>(p - got.data());
      }
    }
    const std::uint8_t ack[2] = {0x06, got.size() > 4 ? got[4] : std::uint8_t{0}};
    benchmark::DoNotOptimize(send(fd, ack, 2, 0));
    close(fd);
  }
  terminal.Stop();
}
BENCHMARK(BM_BareSocketExchange)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_MemoryPerOpenDevice(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Lib lib;
    const long before = ResidentKb();
    for (int i = 0; i < devices; ++i)
      lib.Call("OPEN", Envelope(1, 0, ""));
    const long after = ResidentKb();
    state.counters["KiB_per_device"] = static_cast<double>(after - before) / devices;
  }
}
BENCHMARK(BM_MemoryPerOpenDevice)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadAndUnloadLibrary(benchmark::State& state) {
  for (auto _ : state) {
    auto h = zp::platform::LoadLibrary(ZPPA_LIBRARY_PATH);
    benchmark::DoNotOptimize(h);
    zp::platform::FreeLibrary(h);
  }
}
BENCHMARK(BM_LoadAndUnloadLibrary)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
