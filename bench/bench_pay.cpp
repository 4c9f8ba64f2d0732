// What the library adds to one terminal exchange.  An instant terminal (no parsing, no
// logging: it reads the request frame, writes a ready response frame, reads the ACK and
// waits for the close) serves both the exported PAY and a bare socket client doing the
// driver's exchange (connect, send the request frame, read the response frame, send the
// ACK, close); the two alternate in one run and the ratio of their medians is reported.
// Beside them, in the same run, the floors under that comparison: the durable write and
// the exchange one after the other, SQLite's cheapest durable commit and the journal's
// own durable record of a sale.
// Also: the same comparison against the full simulator (which parses, builds receipts and
// keeps its books), the CPU used while a PAY waits for a slow terminal, the CPU of an idle
// process with 100 open devices, memory per open device and the cost of loading and
// unloading the library.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zppa/zppa.h>

#include "base/text.h"
#include "journal/journal.h"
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

std::string Envelope(std::uint16_t aPort, int aHandle, const std::string& aBody,
                     const std::string& aLogId = "bench") {
  return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
         (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
         "<LogId>" + aLogId +
         "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
         std::to_string(aPort) + "</Port></Connection>" + aBody + "</Request>";
}

const std::string kSale =
    "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>12.50</Amount><Action>PAY</"
    "Action></Payment>";

// One export called with a request converted once, as a host keeps its request text; the
// returned strings are released after every call.
class PreparedCall {
 public:
  PreparedCall(Lib& aLib, const char* aName, const std::string& aXml) : fLib(aLib) {
    fFn = reinterpret_cast<zppa_operation_fn>(zp::platform::GetProcAddress(aLib.h, aName));
    const std::u16string u = zp::text::Utf8ToUtf16(aXml);
    fIn = aLib.alloc(u.data(), static_cast<std::uint32_t>(u.size()));
  }
  ~PreparedCall() { fLib.freeStr(fIn); }
  PreparedCall(const PreparedCall&) = delete;
  PreparedCall& operator=(const PreparedCall&) = delete;
  std::int16_t operator()() {
    BSTR out = nullptr;
    BSTR err = nullptr;
    const std::int16_t s = fFn(fIn, &out, &err);
    fLib.freeStr(out);
    fLib.freeStr(err);
    return s;
  }

 private:
  Lib& fLib;
  zppa_operation_fn fFn = nullptr;
  BSTR fIn = nullptr;
};

// The handle in an OPEN result fragment (0 when there is none).
int HandleOf(const std::string& aFragment) {
  const auto p = aFragment.find("<Handle>");
  return p == std::string::npos ? 0 : std::atoi(aFragment.c_str() + p + 8);
}

int Open(Lib& aLib, std::uint16_t aPort, const std::string& aLogId) {
  std::string out;
  aLib.Call("OPEN", Envelope(aPort, 0, "", aLogId), &out);
  return HandleOf(out);
}

std::string PayRequest(std::uint16_t aPort, int aHandle, const std::string& aLogId) {
  return Envelope(aPort, aHandle, kSale, aLogId);
}

constexpr std::uint8_t kSyn = 0x16, kStx = 0x02, kEtx = 0x03, kAck = 0x06;

constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int b = 0; b < 8; ++b)
      r = (r & 1u) ? (r >> 1) ^ 0xA001u : r >> 1;
    t[i] = static_cast<std::uint16_t>(r);
  }
  return t;
}();

// The driver's request as it sends it (the same bytes, the same framing).
const std::string kRequestText =
    "<Request Type=\"EftSettlementEmv\" SequenceNumber=\"1209143005\" "
    "RequesterTransRefNum=\"S017261209143005\">"
    "<EftSettlementType>Sale-Terminal</EftSettlementType><Amount>12.50</Amount>"
    "<TimeStamp>20261209143005</TimeStamp></Request>\r\n";

// SYN SYN SYN STX, sequence byte, payload, ETX, CRC-16/ARC (high byte first) of sequence
// byte, payload and ETX.
void BuildFrame(std::uint8_t aSequence, std::string_view aParts0, std::string_view aParts1,
                std::string_view aParts2, std::string_view aParts3, std::string_view aParts4,
                std::vector<std::uint8_t>& aFrame) {
  aFrame.assign({kSyn, kSyn, kSyn, kStx, aSequence});
  for (std::string_view p : {aParts0, aParts1, aParts2, aParts3, aParts4})
    aFrame.insert(aFrame.end(), p.begin(), p.end());
  aFrame.push_back(kEtx);
  std::uint16_t crc = 0;
  for (std::size_t i = 4; i < aFrame.size(); ++i)
    crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ aFrame[i]) & 0xFF] ^ (crc >> 8));
  aFrame.push_back(static_cast<std::uint8_t>(crc >> 8));
  aFrame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

// The value of the attribute aName="..." in a request frame, by a plain search.
std::string_view AttributeIn(std::string_view aFrame, std::string_view aName) {
  std::string key(aName);
  key += "=\"";
  const auto p = aFrame.find(key);
  if (p == std::string_view::npos) return {};
  const auto end = aFrame.find('"', p + key.size());
  if (end == std::string_view::npos) return {};
  return aFrame.substr(p + key.size(), end - p - key.size());
}

// A terminal that answers every request at once (or after aDelayMs) with a ready approval
// of a sale.  Only the two identifiers are copied from the request (the driver refuses an
// answer for another transaction); nothing is parsed or logged.  One connection at a time.
class InstantTerminal {
 public:
  explicit InstantTerminal(int aDelayMs = 0) : fDelayMs(aDelayMs) {
    fListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fListen, 64) != 0 ||
        getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    fPort = ntohs(a.sin_port);
    const std::string receipt =
        "Caff\xC3\xA8 & Bar\r\nVia Roma 1, Milano\r\nVENDITA\r\nTERMINALE PLT00042\r\nDATA "
        "09/12/2026\r\nCARTA ************4242 VISA\r\nIMPORTO EUR 12.50\r\nAUT. 001\r\n";
    fHead = "<Response Type=\"EftSettlementEmv\" SequenceNumber=\"";
    fMiddle = "\" RequesterTransRefNum=\"";
    fTail =
        "\"><EmvTerminalId>PLT00042</EmvTerminalId><TimeStamp>20261209143005</TimeStamp>"
        "<TransRefNum>001</TransRefNum><Amount>12.50</Amount><AmountExtra>0.00</AmountExtra>"
        "<Currency>EUR</Currency><CardNumber>************4242</CardNumber>"
        "<CardInputMethod>E</CardInputMethod><CardSchemeName>VISA</CardSchemeName>"
        "<BankAuthCode>A001Z9</BankAuthCode><AmountUsed>12.50</AmountUsed>"
        "<CurrencyUsed>EUR</CurrencyUsed><SignatureRequired>N</SignatureRequired><PrintData1>" +
        zp::text::ReplaceAll(receipt, "&", "&amp;") +
        "COPIA ESERCENTE\r\n</PrintData1><PrintData2>" +
        zp::text::ReplaceAll(receipt, "&", "&amp;") +
        "COPIA CLIENTE\r\n</PrintData2><Result>A</Result><ResultReason>00</ResultReason>"
        "</Response>";
    fThread = std::thread([this] { Serve(); });
  }
  ~InstantTerminal() {
    fStop = true;
    shutdown(fListen, SHUT_RDWR);
    fThread.join();
    close(fListen);
  }
  InstantTerminal(const InstantTerminal&) = delete;
  InstantTerminal& operator=(const InstantTerminal&) = delete;

  std::uint16_t Port() const { return fPort; }
  // Exchanges that ended with the ACK of the answer, and those that did not.
  std::uint64_t Acknowledged() const { return fAcknowledged.load(); }
  std::uint64_t Faults() const { return fFaults.load(); }

 private:
  void Serve() {
    while (!fStop) {
      const int fd = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++(Answer(fd) ? fAcknowledged : fFaults);
      close(fd);
    }
  }

  bool Answer(int aFd) {
    fIn.clear();
    std::size_t etx = std::string::npos;
    std::uint8_t buf[4096];
    while (etx == std::string::npos || fIn.size() < etx + 3) {
      const ssize_t n = recv(aFd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      fIn.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
      if (etx == std::string::npos) etx = fIn.find(static_cast<char>(kEtx));
    }
    const std::string_view request(fIn.data(), etx);
    BuildFrame(0x01, fHead, AttributeIn(request, "SequenceNumber"), fMiddle,
               AttributeIn(request, "RequesterTransRefNum"), fTail, fOut);
    if (fDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fDelayMs));
    for (std::size_t done = 0; done < fOut.size();) {
      const ssize_t n = send(aFd, fOut.data() + done, fOut.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    std::uint8_t ack[2];
    std::size_t got = 0;
    while (got < 2) {
      const ssize_t n = recv(aFd, ack + got, 2 - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    while (recv(aFd, buf, sizeof buf, 0) > 0) {
    }  // waits for the close
    return ack[0] == kAck && ack[1] == 0x01;
  }

  int fListen = -1;
  std::uint16_t fPort = 0;
  int fDelayMs = 0;
  std::atomic<bool> fStop{false};
  std::atomic<std::uint64_t> fAcknowledged{0};
  std::atomic<std::uint64_t> fFaults{0};
  std::string fIn;
  std::vector<std::uint8_t> fOut;
  std::string fHead, fMiddle, fTail;
  std::thread fThread;
};

// The driver's exchange without the driver: connect, send the request frame, read the
// response frame up to its ETX and CRC, send the ACK with the frame's sequence byte, close.
bool BareExchange(const sockaddr_in& aTo, const std::vector<std::uint8_t>& aFrame,
                  std::vector<std::uint8_t>& aBuffer, std::vector<std::uint8_t>& aGot) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok =
      connect(fd, reinterpret_cast<const sockaddr*>(&aTo), sizeof aTo) == 0 &&
      send(fd, aFrame.data(), aFrame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aFrame.size());
  aGot.clear();
  std::size_t etx = std::string::npos;
  while (ok && (etx == std::string::npos || aGot.size() < etx + 3)) {
    const ssize_t n = recv(fd, aBuffer.data(), aBuffer.size(), 0);
    ok = n > 0;
    if (!ok) break;
    aGot.insert(aGot.end(), aBuffer.begin(), aBuffer.begin() + n);
    if (etx == std::string::npos) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(aGot.data(), kEtx, aGot.size()));
      if (p != nullptr) etx = static_cast<std::size_t>(p - aGot.data());
    }
  }
  ok = ok && aGot.size() > 4 && aGot[3] == kStx;
  if (ok) {
    const std::uint8_t ack[2] = {kAck, aGot[4]};
    ok = send(fd, ack, 2, MSG_NOSIGNAL) == 2;
  }
  close(fd);
  return ok;
}

double MonotonicUs() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ProcessCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  const std::size_t n = aValues.size();
  return n % 2 == 1 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// The device log of aLogId (today's file beside this executable).
std::string DeviceLog(const std::string& aLogId) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir(exe, static_cast<std::size_t>(n > 0 ? n : 0));
  dir.erase(dir.find_last_of('/') + 1);
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &tm);
  return dir + "LogFiles/Payment/ZPPA_PLANET_10_" + aLogId + "_" + date + ".log";
}

long FileBytes(const std::string& aPath) {
  struct stat st {};
  return stat(aPath.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Waits until the log thread has written what the PAYs queued (the file stops growing
// for longer than the thread's gathering pause after its first line), so that its work
// is not charged to the bare exchanges that follow.
void WaitForLog(const std::string& aPath) {
  long last = -2;
  int still = 0;
  while (still < 15) {  // 30 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long now = FileBytes(aPath);
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

// The physical floor of a payment that is recorded before it leaves: one 256-byte write
// and its wait for the disk, in the folder the journal lives in.
class DurableWrite {
 public:
  explicit DurableWrite(const std::string& aFolder)
      : fPath(aFolder + "/durable-write-probe"),
        fFd(open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~DurableWrite() {
    if (fFd >= 0) close(fFd);
    unlink(fPath.c_str());
  }
  DurableWrite(const DurableWrite&) = delete;
  DurableWrite& operator=(const DurableWrite&) = delete;
  bool operator()() {
    const std::string record(256, 'r');
    return fFd >= 0 && pwrite(fFd, record.data(), record.size(), 0) == 256 && fdatasync(fFd) == 0;
  }

 private:
  std::string fPath;
  int fFd;
};

// Removes an SQLite database and its WAL companions.
void RemoveDatabase(const std::string& aPath) {
  for (const char* suffix : {"", "-wal", "-shm"})
    unlink((aPath + suffix).c_str());
}

// The cheapest durable commit of one row that SQLite makes: a WAL database in the same
// folder, one small table without indexes, one INSERT per commit with synchronous=FULL
// (the journal's own commit adds its key's scope and two indexes to this).
class SqliteCommit {
 public:
  explicit SqliteCommit(const std::string& aFolder) : fPath(aFolder + "/sqlite-commit-probe.db") {
    RemoveDatabase(fPath);
    if (sqlite3_open(fPath.c_str(), &fDb) != SQLITE_OK ||
        sqlite3_exec(fDb,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     " CREATE TABLE rows (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(fDb, "INSERT INTO rows (payload) VALUES (?)", -1, &fInsert, nullptr) !=
            SQLITE_OK)
      std::abort();
    sqlite3_wal_autocheckpoint(fDb, 0);
  }
  ~SqliteCommit() {
    sqlite3_finalize(fInsert);
    sqlite3_close(fDb);
    RemoveDatabase(fPath);
  }
  SqliteCommit(const SqliteCommit&) = delete;
  SqliteCommit& operator=(const SqliteCommit&) = delete;
  bool operator()() {
    static const std::string payload(160, 'p');  // about a journal row
    sqlite3_bind_text(fInsert, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    const bool ok = sqlite3_step(fInsert) == SQLITE_DONE;
    sqlite3_reset(fInsert);
    return ok;
  }
  // Copies the log back between blocks, as the journal does after an answer.
  void Checkpoint() {
    sqlite3_wal_checkpoint_v2(fDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

 private:
  std::string fPath;
  sqlite3* fDb = nullptr;
  sqlite3_stmt* fInsert = nullptr;
};

// PAY through the exports (which records each sale durably in the journal first), the
// bare exchange against the same terminal and a bare durable write, in alternating
// blocks; every PAY must succeed (status 0) and every bare exchange must complete.
// One goal's figure, its limit and whether it holds, on a line of its own.
void PrintGoal(const char* aGoal, const char* aFigure, double aValue, double aLimit) {
  std::printf("goal %s: %s %.2f (limit %.2f): %s\n", aGoal, aFigure, aValue, aLimit,
              aValue <= aLimit ? "within" : "OVER");
  std::fflush(stdout);
}

// A figure that bounds a goal from below, printed beside it.
void PrintFloor(const char* aGoal, const char* aFigure, double aValue) {
  std::printf("floor of goal %s: %s %.2f\n", aGoal, aFigure, aValue);
  std::fflush(stdout);
}

void PayVsBare(benchmark::State& aState, std::uint16_t aPort, const std::string& aLogId,
               bool aPrintGoals) {
  constexpr int kRounds = 20;
  constexpr int kBlock = 25;
  Lib lib;
  const int handle = Open(lib, aPort, aLogId);
  PreparedCall pay(lib, "PAY", PayRequest(aPort, handle, aLogId));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(aPort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::vector<std::uint8_t> frame;
  BuildFrame(0xFF, kRequestText, "", "", "", "", frame);
  std::vector<std::uint8_t> buffer(65536), got;
  const std::string log = DeviceLog(aLogId);
  DurableWrite durable(log.substr(0, log.find_last_of('/')));
  SqliteCommit sqliteCommit(log.substr(0, log.find_last_of('/')));
  // The journal's own durable record of a sale (the same code as a PAY's, in a journal of
  // its own beside the device's).
  const std::string probe = log.substr(0, log.find_last_of('/')) + "/journal-probe.db";
  RemoveDatabase(probe);
  auto journal = std::make_unique<zp::journal::Journal>(probe);
  std::int64_t second = 1'800'000'000;
  std::vector<double> payUs, bareUs, durableUs, sequenceUs, sqliteUs, recordUs;
  double payCpu = 0, bareCpu = 0, durableCpu = 0;
  long logBytes = 0;
  // Runs aStep kBlock times and keeps the time of each outside the warm-up round; false,
  // with the run marked failed by aWhat, when a step fails.
  auto timedBlock = [&](int aRound, std::vector<double>& aUs, const char* aWhat, auto&& aStep) {
    for (int i = 0; i < kBlock; ++i) {
      const double t0 = MonotonicUs();
      const bool ok = aStep();
      const double t1 = MonotonicUs();
      if (!ok) {
        aState.SkipWithError(aWhat);
        return false;
      }
      if (aRound >= 0) aUs.push_back(t1 - t0);
    }
    return true;
  };
  auto bare = [&] { return BareExchange(to, frame, buffer, got); };
  for (auto _ : aState) {
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
      const long logBefore = FileBytes(log);
      double cpu = ProcessCpuUs();
      if (!timedBlock(round, payUs, "PAY did not succeed", [&] { return pay() == 0; })) return;
      WaitForLog(log);
      if (round >= 0) {
        payCpu += ProcessCpuUs() - cpu;
        const long logAfter = FileBytes(log);  // a file moved aside at its size limit restarts
        logBytes += logAfter >= logBefore ? logAfter - logBefore : logAfter;
      }
      cpu = ProcessCpuUs();
      if (!timedBlock(round, bareUs, "bare exchange failed", bare)) return;
      if (round >= 0) bareCpu += ProcessCpuUs() - cpu;
      cpu = ProcessCpuUs();
      if (!timedBlock(round, durableUs, "durable write failed", durable)) return;
      if (round >= 0) durableCpu += ProcessCpuUs() - cpu;
      // What no driver can go below: the durable write, then the exchange, one after the
      // other as a PAY does them (the exchange comes after a wait for the disk, not in a
      // loop of its own), and SQLite's cheapest durable commit of one row.
      if (!timedBlock(round, sequenceUs, "durable write or bare exchange failed",
                      [&] { return durable() && bare(); }) ||
          !timedBlock(round, sqliteUs, "SQLite commit failed", sqliteCommit))
        return;
      sqliteCommit.Checkpoint();
      for (int i = 0; i < kBlock; ++i) {
        zp::journal::JournalRequest sale{
            "ZPPA_PLANET_10", aLogId, "S01", "7", "Sale", zp::Currency::TryParse("12.50").value(),
            zp::Currency(),   "",     ""};
        const double t0 = MonotonicUs();
        const std::int64_t id = journal->Record(
            sale, "S017", ++second, [](std::int64_t aSecond) { return std::to_string(aSecond); });
        if (round >= 0) recordUs.push_back(MonotonicUs() - t0);
        // The outcome, as after an answer: it also copies the log back when it is due, so
        // the log is reused as in a PAY instead of growing.
        journal->Finish(id, {});
      }
    }
  }
  journal.reset();
  RemoveDatabase(probe);
  const double n = kRounds * kBlock;
  aState.counters["PAY_median_us"] = Median(payUs);
  aState.counters["bare_median_us"] = Median(bareUs);
  aState.counters["PAY_over_bare"] = Median(payUs) / Median(bareUs);
  // The wall-time goal: PAY against the bare exchange plus one durable write.
  aState.counters["durable_write_us"] = Median(durableUs);
  aState.counters["PAY_over_bare_plus_durable"] =
      Median(payUs) / (Median(bareUs) + Median(durableUs));
  // Process CPU per exchange: the caller, the log thread and the terminal's thread.
  aState.counters["PAY_cpu_us"] = payCpu / n;
  aState.counters["bare_cpu_us"] = bareCpu / n;
  aState.counters["log_bytes_per_PAY"] = static_cast<double>(logBytes) / n;
  aState.counters["durable_cpu_us"] = durableCpu / n;
  aState.counters["durable_then_bare_us"] = Median(sequenceUs);
  aState.counters["sqlite_commit_us"] = Median(sqliteUs);
  aState.counters["journal_record_us"] = Median(recordUs);
  if (!aPrintGoals) return;
  const double reference = Median(bareUs) + Median(durableUs);
  PrintGoal("1 (wall)", "PAY / (bare exchange + durable write)", Median(payUs) / reference, 1.3);
  PrintGoal("2 (CPU)", "PAY's CPU / bare exchange's CPU", payCpu / bareCpu, 2.0);
  // The floors under both goals on this machine, measured in the same run.
  PrintFloor("1", "durable write then bare exchange, in sequence / (bare exchange + durable write)",
             Median(sequenceUs) / reference);
  PrintFloor("1", "SQLite's one-row durable commit / durable write",
             Median(sqliteUs) / Median(durableUs));
  PrintFloor("1", "the journal's durable record of a sale / durable write",
             Median(recordUs) / Median(durableUs));
  std::printf("goal 1 against the journal's record: PAY / (bare exchange + durable record) %.2f\n",
              Median(payUs) / (Median(bareUs) + Median(recordUs)));
  PrintFloor("2", "PAY's CPU / (bare exchange's CPU + durable write's CPU)",
             payCpu / (bareCpu + durableCpu));
}

void BM_PayVsBare_InstantTerminal(benchmark::State& state) {
  InstantTerminal terminal;
  PayVsBare(state, terminal.Port(), "instant", true);
  if (terminal.Faults() != 0) state.SkipWithError("an exchange was not acknowledged");
}
BENCHMARK(BM_PayVsBare_InstantTerminal)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The same against the full simulator: its own parsing, receipts and bookkeeping are in
// both figures.
void BM_PayVsBare_FullSimulator(benchmark::State& state) {
  planet_sim::Terminal terminal;
  terminal.Start();
  PayVsBare(state, terminal.Port(), "simulator", false);
  terminal.Stop();
}
BENCHMARK(BM_PayVsBare_FullSimulator)->Iterations(1)->Unit(benchmark::kMillisecond);

// PAYs only, one after the other against the instant terminal: the loop to profile
// (`perf record -g bench_pay --benchmark_filter=PayOnly`) or to count system calls in.
void BM_PayOnly(benchmark::State& state) {
  InstantTerminal terminal;
  Lib lib;
  const int handle = Open(lib, terminal.Port(), "payonly");
  PreparedCall pay(lib, "PAY", PayRequest(terminal.Port(), handle, "payonly"));
  for (auto _ : state)
    if (pay() != 0) state.SkipWithError("PAY did not succeed");
}
BENCHMARK(BM_PayOnly)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A PAY against a terminal that answers after 2 s: the CPU time the whole process used
// meanwhile (the library must wait, not poll).
void BM_WaitingPayCpu(benchmark::State& state) {
  InstantTerminal terminal(2000);
  Lib lib;
  {
    // One PAY first against a terminal that answers at once, so that what the first call
    // of a process costs (code paged in, first-use set-up) is not counted as waiting.
    InstantTerminal warm;
    PreparedCall(lib, "PAY", PayRequest(warm.Port(), Open(lib, warm.Port(), "warm"), "warm"))();
  }
  const int handle = Open(lib, terminal.Port(), "waiting");
  PreparedCall pay(lib, "PAY", PayRequest(terminal.Port(), handle, "waiting"));
  for (auto _ : state) {
    const double cpu = ProcessCpuUs();
    const double t0 = MonotonicUs();
    if (pay() != 0) state.SkipWithError("PAY did not succeed");
    state.counters["wall_ms"] = (MonotonicUs() - t0) / 1000;
    state.counters["cpu_ms"] = (ProcessCpuUs() - cpu) / 1000;
  }
}
// Three runs and their median: on a virtual machine the process is now and then charged
// for time its processor was taken away.
BENCHMARK(BM_WaitingPayCpu)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Eight devices, each PAY on its own thread against its own terminal answering after 2 s:
// calls on different devices run at the same time, so all are done in about 2 s, not 16.
void BM_EightDevicesInParallel(benchmark::State& state) {
  constexpr int kDevices = 8;
  constexpr double kLimitS = 2.5;
  Lib lib;
  std::vector<std::unique_ptr<InstantTerminal>> terminals;
  std::vector<std::unique_ptr<PreparedCall>> pays;
  for (int i = 0; i < kDevices; ++i) {
    terminals.push_back(std::make_unique<InstantTerminal>(2000));
    const std::uint16_t port = terminals.back()->Port();
    const std::string logId = "parallel" + std::to_string(i);
    pays.push_back(std::make_unique<PreparedCall>(lib, "PAY",
                                                  PayRequest(port, Open(lib, port, logId), logId)));
  }
  for (auto _ : state) {
    std::atomic<int> failed{0};
    const double t0 = MonotonicUs();
    std::vector<std::thread> threads;
    for (auto& pay : pays)
      threads.emplace_back([&pay, &failed] { failed += (*pay)() != 0; });
    for (auto& t : threads)
      t.join();
    const double seconds = (MonotonicUs() - t0) / 1e6;
    if (failed != 0) state.SkipWithError("a PAY did not succeed");
    state.counters["all_done_s"] = seconds;
    PrintGoal("4 (devices in parallel)", "seconds for eight 2 s PAYs on eight threads", seconds,
              kLimitS);
  }
}
BENCHMARK(BM_EightDevicesInParallel)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU of the whole process over 5 s while 100 devices are open and nothing is called.
void BM_IdleCpu100Devices(benchmark::State& state) {
  Lib lib;
  for (int i = 0; i < 100; ++i)
    lib.Call("OPEN", Envelope(1, 0, ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto _ : state) {
    const double cpu = ProcessCpuUs();
    const double t0 = MonotonicUs();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    state.counters["cpu_percent_of_one_core"] =
        100.0 * (ProcessCpuUs() - cpu) / (MonotonicUs() - t0);
  }
}
BENCHMARK(BM_IdleCpu100Devices)->Iterations(1)->Unit(benchmark::kMillisecond);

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
