// The sale journal through the exports and through host processes: recovery by the
// host's reference, requests that cannot be recorded are never sent, keys unique across
// processes, a host killed in the middle of a sale, and where the journal lives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "journal/journal.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/exports_client.h"
#include "support/library_host.h"
#include "support/locale_guard.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "terminal.h"

namespace zp {
namespace {

using test::Element;
using test::LibraryHost;

class JournalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fTerminal.Start();
    Load();
  }
  void TearDown() override {
    fHost.reset();
    fTerminal.Stop();
  }
  // Loads the library again: a restarted host.
  void Load() {
    fHost.reset();
    fHost = std::make_unique<LibraryHost>(ZPPA_LIBRARY_PATH);
    ASSERT_TRUE(fHost->Loaded());
  }
  std::string Envelope(const std::string& aBody, int aPort = -1) const {
    return "<Request><Driver>ZPPA_PLANET_10</Driver><LogId>" + fLogId +
           "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
           std::to_string(aPort < 0 ? fTerminal.Port() : aPort) +
           "</Port><ConnectTimeout>500</ConnectTimeout><ReadTimeout>500</ReadTimeout>"
           "</Connection><Parameters><SettlementTimeout>800</SettlementTimeout>"
           "<DataTimeout>800</DataTimeout></Parameters>" +
           aBody + "</Request>";
  }
  static std::string Sale(const std::string& aAmount, const std::string& aReference) {
    return "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>" + aAmount +
           "</Amount><Action>PAY</Action><Reference>" + aReference + "</Reference></Payment>";
  }
  static std::string Verify(const std::string& aReference) {
    return "<VerifyTran><Reference>" + aReference + "</Reference></VerifyTran>";
  }
  void Scenario(const std::string& aItems) {
    planet_sim::Scenario s;
    std::string error;
    ASSERT_TRUE(planet_sim::ParseScenario(aItems, s, error)) << error;
    fTerminal.SetScenario(s, true);
  }
  std::string LastRequest() {
    const auto r = fTerminal.Requests();
    return r.empty() ? std::string() : r.back();
  }
  std::vector<journal::JournalEntry> Rows() {
    journal::Journal j(fLogs / (std::string("Payment/") + journal::Journal::kFileName), false);
    return j.List(std::nullopt, false);
  }
  static std::string Key(const std::string& aRequest) {
    auto attribute = [&](const std::string& aName) {
      const std::size_t at = aRequest.find(aName + "=\"");
      if (at == std::string::npos) return std::string();
      const std::size_t from = at + aName.size() + 2;
      return aRequest.substr(from, aRequest.find('"', from) - from);
    };
    return attribute("SequenceNumber") + ";" + attribute("RequesterTransRefNum");
  }

  // Each test has its own log folder, and so its own journal.
  test::TempDir fLogs;
  test::ScopedEnv fLogDir{"ZPPA_LOG_DIR", fLogs.Path()};
  std::string fLogId = "till7";
  planet_sim::Terminal fTerminal;
  std::unique_ptr<LibraryHost> fHost;
};

TEST_F(JournalEndToEnd, RecoveryByTheHostsReference) {
  ASSERT_EQ(fHost->Call("PAY", Envelope(Sale("12.50", "R-1"))).status, 0);
  Scenario("close-after-etx");  // approved, but the answer is lost
  const auto lost = fHost->Call("PAY", Envelope(Sale("7.30", "R-2")));
  EXPECT_EQ(lost.status, -1);
  EXPECT_EQ(lost.error,
            "The terminal did not answer (Connection closed gracefully): verify the transaction "
            "before repeating it");
  const std::string lostKey = Key(LastRequest());
  EXPECT_EQ(Element(lost.output, "RefundReference"), lostKey);
  // Nothing listens: the sale never left.
  const auto unsent = fHost->Call("PAY", Envelope(Sale("3", "R-3"), 1));
  EXPECT_EQ(unsent.error, "Unable to connect to TCP/IP device");

  Load();  // the host restarts
  struct Case {
    std::string reference;
    std::int16_t status;
    std::string key;  // the key asked about; "" when the terminal must not be contacted
  };
  const Case cases[] = {
      {"R-2", 0, lostKey},
      {"R-1", 0, "*"},
      {"R-3", -1, ""},
      {"never-sent", -1, ""},
  };
  for (const auto& c : cases) {
    const int connections = fTerminal.Connections();
    const auto r = fHost->Call("VERIFYTRAN", Envelope(Verify(c.reference)));
    EXPECT_EQ(r.status, c.status) << c.reference << ": " << r.error;
    if (c.key.empty()) {
      EXPECT_EQ(fTerminal.Connections(), connections) << c.reference;
      EXPECT_EQ(r.error, "No payment with the reference \"" + c.reference +
                             "\" was sent to the terminal under the log identifier \"till7\"");
    } else {
      EXPECT_NE(LastRequest().find("EftData"), std::string::npos) << c.reference;
      if (c.key != "*") {
        EXPECT_EQ(Key(LastRequest()), c.key);
      }
      EXPECT_EQ(Element(r.output, "RefundReference"), Key(LastRequest())) << c.reference;
    }
  }
  const auto reprint =
      fHost->Call("REPRINT", Envelope("<Reprint><Reference>R-2</Reference></Reprint>"));
  EXPECT_EQ(reprint.status, 0) << reprint.error;
  EXPECT_EQ(Key(LastRequest()), lostKey);
}

TEST_F(JournalEndToEnd, EachMoneyRequestIsARowWithItsOutcome) {
  ASSERT_EQ(fHost->Call("PAY", Envelope(Sale("10", "A"))).status, 0);
  Scenario("decline:R:TC");
  EXPECT_EQ(fHost->Call("PAY", Envelope(Sale("11", "B"))).status, -1);
  Scenario("silence");
  EXPECT_EQ(fHost->Call("PAY", Envelope(Sale("12", "C"))).status, -1);
  EXPECT_EQ(fHost->Call("PAY", Envelope(Sale("13", "D"), 1)).status, -1);
  // An approval above the amount asked is a failure naming both, with the key to reverse.
  Scenario("amount:100.00");
  const auto over = fHost->Call("PAY", Envelope(Sale("1", "E")));
  EXPECT_EQ(over.status, -1);
  EXPECT_EQ(over.error,
            "The terminal approved 100.00 for a request of 1.00: reverse the transaction");
  EXPECT_EQ(Element(over.output, "RefundReference"), Key(LastRequest()));
  Scenario("amount:0.50");  // a partial approval stays a success
  EXPECT_EQ(fHost->Call("PAY", Envelope(Sale("1", "F"))).status, 0);
  const auto refund = fHost->Call(
      "PAY",
      Envelope("<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>10</Amount>"
               "<Action>REFUND</Action><RefundReference><PaymentId>" +
               Key(fTerminal.Requests().front()) + "</PaymentId></RefundReference></Payment>"));
  EXPECT_EQ(refund.status, 0) << refund.error;

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 7u);
  const std::pair<const char*, journal::tkJournalState> expected[] = {
      {"A", journal::tkJournalState::Approved},  {"B", journal::tkJournalState::Declined},
      {"C", journal::tkJournalState::Uncertain}, {"D", journal::tkJournalState::Failed},
      {"E", journal::tkJournalState::Approved},  {"F", journal::tkJournalState::Approved},
      {"", journal::tkJournalState::Approved},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Request.Reference, expected[i].first) << i;
    EXPECT_EQ(rows[i].Answer.State, expected[i].second) << i;
    EXPECT_EQ(rows[i].Request.LogId, "till7");
  }
  EXPECT_EQ(rows[0].Request.Action, "Sale");
  EXPECT_EQ(rows[0].Request.Amount.ToString(), "10");
  EXPECT_EQ(rows[0].Answer.ApprovedAmount, "10");
  EXPECT_EQ(rows[0].Answer.MaskedPAN, "************4242");
  EXPECT_FALSE(rows[0].Answer.AuthCode.empty());
  EXPECT_EQ(rows[1].Answer.ResultText, "Rejected as cancelled on terminal");
  EXPECT_TRUE(rows[3].SentTime.empty());  // never left
  EXPECT_EQ(rows[4].Answer.ApprovedAmount, "100");
  EXPECT_EQ(rows[5].Answer.ApprovedAmount, "0.5");
  EXPECT_EQ(rows[6].Request.Action, "Refund");
  EXPECT_EQ(rows[6].Request.Key, rows[0].Request.Key);  // a refund carries its sale's key
  // LAST is the last sale: the over-approved one is not, the partial approval is.
  EXPECT_EQ(
      fHost->Call("VERIFYTRAN", Envelope("<VerifyTran><ReceiptId>LAST</ReceiptId></VerifyTran>"))
          .status,
      0);
  EXPECT_EQ(Key(LastRequest()), rows[5].Request.Key);
  // The command-line host lists the ones to verify.
  const auto [listed, exitCode] = test::RunCommand("ZPPA_LOG_DIR=" + fLogs.Path() + " " +
                                                   ZPPA_PATH + " journal --uncertain --json");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
  EXPECT_NE(listed.find("\"reference\":\"C\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"state\":\"uncertain\""), std::string::npos) << listed;
}

// A folder where the request cannot be recorded: the sale is refused before anything
// reaches the terminal, and says why.
TEST_F(JournalEndToEnd, ARequestThatCannotBeRecordedIsNotSent) {
  const std::string file = fLogs / "plain-file";
  std::ofstream(file) << "x";
  const std::string damaged = fLogs / "damaged";
  std::filesystem::create_directories(damaged + "/Payment");
  std::ofstream(damaged + "/Payment/" + journal::Journal::kFileName) << std::string(5000, 'x');
  const std::string fifo = fLogs / "fifo";
  std::filesystem::create_directories(fifo + "/Payment");
  ASSERT_EQ(mkfifo((fifo + "/Payment/" + journal::Journal::kFileName).c_str(), 0600), 0);
  const std::string link = fLogs / "link";
  std::filesystem::create_directories(link + "/Payment");
  std::filesystem::create_symlink(file, link + "/Payment/" + journal::Journal::kFileName);

  for (const std::string& folder : {file + "/sub", damaged, fifo, link}) {
    test::ScopedEnv dir("ZPPA_LOG_DIR", folder);
    const int connections = fTerminal.Connections();
    const auto t0 = platform::MonotonicMs();
    const auto r = fHost->Call("PAY", Envelope(Sale("5", "X")));
    EXPECT_LT(platform::MonotonicMs() - t0, 5000) << folder;
    EXPECT_EQ(r.status, -1) << folder;
    EXPECT_EQ(r.error.rfind("The payment was not sent because it could not be recorded in the "
                            "journal in " +
                                folder + "/Payment: ",
                            0),
              0u)
        << r.error;
    EXPECT_EQ(Element(r.output, "Error"), "True");
    EXPECT_EQ(fTerminal.Connections(), connections) << folder;
  }
  EXPECT_EQ(test::ReadFile(file), "x");  // the link's target is left alone
}

// A read-only mount and a full file system (mounting needs root; skipped otherwise).
TEST_F(JournalEndToEnd, AReadOnlyOrFullFolderRefusesTheSale) {
  const std::string ro = fLogs / "ro";
  const std::string full = fLogs / "full";
  std::filesystem::create_directories(ro);
  std::filesystem::create_directories(full);
  if (mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "mounting needs root: " << std::strerror(errno);
  struct Unmount {
    std::vector<std::string> points;
    ~Unmount() {
      for (const auto& p : points)
        umount2(p.c_str(), MNT_DETACH);
    }
  } unmount{{ro}};
  {
    // A journal that worked, then the folder became read-only under it.
    test::ScopedEnv dir("ZPPA_LOG_DIR", ro);
    ASSERT_EQ(fHost->Call("PAY", Envelope(Sale("1", "ok"))).status, 0);
  }
  Load();  // the journal is opened again after the change
  ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0);
  unmount.points.push_back(full);
  {
    std::ofstream filler(full + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1000 && filler; ++i)
      filler.write(block.data(), block.size());
  }
  for (const std::string& folder : {ro, full}) {
    test::ScopedEnv dir("ZPPA_LOG_DIR", folder);
    const int connections = fTerminal.Connections();
    const auto r = fHost->Call("PAY", Envelope(Sale("5", "X")));
    EXPECT_EQ(r.status, -1) << folder;
    EXPECT_EQ(r.error.rfind("The payment was not sent because it could not be recorded", 0), 0u)
        << r.error;
    EXPECT_EQ(fTerminal.Connections(), connections) << folder;
  }
}

// Two host processes at once on one log identifier, and on two log identifiers of the same
// store and till: no key is made twice.
TEST_F(JournalEndToEnd, KeysNeverRepeatAcrossProcesses) {
  fHost.reset();  // only the two processes use the folder
  const std::string port = std::to_string(fTerminal.Port());
  int run = 0;
  std::vector<std::string> outputs;
  auto sales = [&](const std::string& aLogId) {
    std::string c = std::string(ZPPA_PATH) + " --json --lib " + ZPPA_LIBRARY_PATH;
    for (int i = 0; i < 8; ++i)
      c += std::string(i == 0 ? "" : " +") + " pay --amount 1 --store S01 --till 7 --port " + port +
           " --log-id " + aLogId;
    outputs.push_back(fLogs / ("sales-" + std::to_string(run++)));
    return c + " > " + outputs.back() + " 2>&1";
  };
  for (const char* secondLogId : {"same", "other"}) {
    const auto [ignored, status] =
        test::RunCommand("(" + sales("same") + ") & (" + sales(secondLogId) + ") & wait");
    EXPECT_EQ(status, 0);
  }
  // What a host said when one of its sales failed.
  for (const std::string& out : outputs)
    for (const std::string& line : test::FileLines(out))
      EXPECT_NE(line.find("\"status\":0"), std::string::npos) << line;
  std::set<std::string> keys;
  const auto rows = Rows();
  EXPECT_EQ(rows.size(), 32u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.Answer.State, journal::tkJournalState::Approved) << r.Request.Key;
    EXPECT_TRUE(keys.insert(r.Request.Key).second) << "repeated: " << r.Request.Key;
  }
}

}  // namespace
}  // namespace zp

namespace zp {
namespace {

// The value of "name":"..." (unescaped) or "name":N in a line of zppa's JSON output.
std::string JsonField(const std::string& aJson, const std::string& aName) {
  const std::string tag = "\"" + aName + "\":";
  const std::size_t at = aJson.find(tag);
  if (at == std::string::npos) return {};
  std::size_t i = at + tag.size();
  if (aJson[i] != '"') return aJson.substr(i, aJson.find_first_of(",}", i) - i);
  std::string value;
  for (++i; i < aJson.size() && aJson[i] != '"'; ++i) {
    if (aJson[i] == '\\' && i + 1 < aJson.size()) ++i;
    value += aJson[i];
  }
  return value;
}

// A host killed at a random moment of a sale, then a new process that verifies by the
// sale's reference: when the sale reached the terminal, the check asks about exactly its
// key; when it did not, the check fails without contacting the terminal (or, when the
// host died between marking the request sent and writing it, asks about the key it
// recorded, which the terminal does not know).  ZPPA_CRASH_TRIALS sets the number of
// trials (the benchmark run uses 200).
TEST_F(JournalEndToEnd, AHostKilledDuringASaleIsRecoveredByReference) {
  fHost.reset();
  const std::string trialsText = platform::EnvironmentVariable("ZPPA_CRASH_TRIALS");
  const int trials = trialsText.empty() ? 20 : std::stoi(trialsText);
  const unsigned seed = std::random_device()();
  std::mt19937 rng(seed);
  const std::string port = std::to_string(fTerminal.Port());
  // How long a host takes from its start to the terminal's request: the kills spread over
  // that and the terminal's answer.
  const auto t0 = platform::MonotonicMs();
  test::RunCommand(std::string(ZPPA_PATH) + " version > /dev/null");
  const int window = static_cast<int>(platform::MonotonicMs() - t0) * 2 + 300;
  int reached = 0, local = 0, unknownKey = 0;
  for (int i = 0; i < trials; ++i) {
    const std::string reference = "K" + std::to_string(i);
    Scenario("slow:200");
    const std::size_t before = fTerminal.Requests().size();
    test::ChildProcess pay({ZPPA_PATH, "--lib", ZPPA_LIBRARY_PATH, "pay", "--amount", "1",
                            "--reference", reference, "--port", port, "--log-id", "crash"});
    platform::SleepMs(static_cast<int>(rng() % static_cast<unsigned>(window)));
    kill(pay.Pid(), SIGKILL);
    pay.WaitForExit(5000);
    platform::SleepMs(50);  // the terminal finishes reading what reached it
    std::string settlement;
    const auto seen = fTerminal.Requests();
    for (std::size_t r = before; r < seen.size(); ++r)
      if (seen[r].find("EftSettlementEmv") != std::string::npos) settlement = seen[r];
    const auto [out, status] = test::RunCommand(std::string(ZPPA_PATH) + " --json --lib " +
                                                ZPPA_LIBRARY_PATH + " verify --reference " +
                                                reference + " --port " + port + " --log-id crash");
    const auto after = fTerminal.Requests();
    const std::string asked = after.size() > seen.size() ? after.back() : std::string();
    if (!settlement.empty()) {
      ++reached;
      EXPECT_EQ(Key(asked), Key(settlement)) << "trial " << i << ", seed " << seed;
      EXPECT_NE(asked.find("EftData"), std::string::npos) << "trial " << i;
    } else if (asked.empty()) {
      ++local;
      EXPECT_EQ(JsonField(out, "error"), "No payment with the reference \"" + reference +
                                             "\" was sent to the terminal under the log "
                                             "identifier \"crash\"")
          << "trial " << i << ", seed " << seed << ": " << out;
    } else {
      ++unknownKey;
      EXPECT_NE(asked.find("EftData"), std::string::npos) << "trial " << i;
      EXPECT_EQ(JsonField(out, "status"), "-1") << "trial " << i << ": " << out;
    }
  }
  std::cout << "[ crash    ] " << trials << " trials: " << reached << " reached the terminal, "
            << local << " refused locally, " << unknownKey
            << " marked sent but never received (seed " << seed << ")\n";
}

// Where the logs and the journal go: ZPPA_LOG_DIR (the fixture's folder); without it,
// LogFiles beside the host, or the user's state folder when that cannot be written (a host
// installed under a system folder, run by an ordinary user: needs root to become one).
TEST_F(JournalEndToEnd, TheLogFolderIsChosenAndNamedInTheResult) {
  const mode_t oldMask = umask(022);
  const auto r = fHost->Call("PAY", Envelope(Sale("1", "here")));
  umask(oldMask);
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Element(r.output, "LogFileName").rfind(fLogs.Path() + "/Payment/", 0), 0u);
  // The journal and its companions are the library's files: 0640, in a 0750 folder.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    const std::string file =
        fLogs / (std::string("Payment/") + journal::Journal::kFileName + suffix);
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << file;
  }
  struct stat folder {};
  ASSERT_EQ(stat((fLogs / "Payment").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0750u);
  if (getuid() != 0) GTEST_SKIP() << "becoming an ordinary user needs root";
  test::TempDir state;
  ASSERT_EQ(chown(state.Path().c_str(), 65534, 65534), 0);
  chmod(fLogs.Path().c_str(), 0755);
  const auto [out, status] = test::RunCommand(
      "setpriv --reuid=65534 --regid=65534 --clear-groups env -u ZPPA_LOG_DIR XDG_STATE_HOME=" +
      state.Path() + " HOME=" + state.Path() + " " + ZPPA_PATH + " --json --lib " +
      ZPPA_LIBRARY_PATH + " pay --amount 1 --port " + std::to_string(fTerminal.Port()));
  EXPECT_EQ(status, 0) << out;
  const std::string log = JsonField(out, "LogFileName");
  EXPECT_EQ(log.rfind(state.Path() + "/zppa/Payment/ZPPA_PLANET_10_zppa_", 0), 0u) << out;
  EXPECT_TRUE(std::filesystem::exists(log)) << log;
  EXPECT_TRUE(
      std::filesystem::exists(state.Path() + "/zppa/Payment/" + journal::Journal::kFileName));
  const std::string appLog = test::ReadFile(state.Path() + "/zppa/zppa.log");
  EXPECT_NE(
      appLog.find("cannot be written: logs and the journal are kept in " + state.Path() + "/zppa"),
      std::string::npos)
      << appLog;
}

}  // namespace
}  // namespace zp

namespace zp {
namespace {

// A power cut: the log folder is an ext4 file system on a loop device; its backing file is
// copied at the moment the sale reaches the terminal, which keeps exactly what had reached
// the disk then.  The copy, mounted, holds the sale's row (needs root and loop devices).
TEST_F(JournalEndToEnd, ThePowerCutCopyHoldsTheRequest) {
  if (getuid() != 0) GTEST_SKIP() << "loop mounts need root";
  const std::string image = fLogs / "image.ext4";
  const std::string copy = fLogs / "copy.ext4";
  const std::string live = fLogs / "live";
  const std::string after = fLogs / "after";
  std::filesystem::create_directories(live);
  std::filesystem::create_directories(after);
  if (test::RunCommand("truncate -s 32M " + image + " && mkfs.ext4 -q " + image +
                       " && mount -o loop " + image + " " + live + " 2>&1")
          .second != 0)
    GTEST_SKIP() << "no loop device to mount an image on";
  struct Unmount {
    std::vector<std::string> points;
    ~Unmount() {
      for (const auto& p : points)
        test::RunCommand("umount " + p + " 2>/dev/null");
    }
  } unmount{{live}};
  test::ScopedEnv dir("ZPPA_LOG_DIR", live);
  Load();
  // A new folder: the journal is created by this very sale.
  Scenario("slow:400");
  std::thread sale([&] { EXPECT_EQ(fHost->Call("PAY", Envelope(Sale("9.99", "P-1"))).status, 0); });
  ASSERT_TRUE(test::WaitUntil([&] { return !fTerminal.Requests().empty(); }, 10000));
  std::filesystem::copy_file(image, copy);
  const std::string key = Key(fTerminal.Requests().front());
  sale.join();
  ASSERT_EQ(test::RunCommand("mount -o loop " + copy + " " + after + " 2>&1").second, 0);
  unmount.points.push_back(after);
  journal::Journal j(after + "/Payment/" + journal::Journal::kFileName, false);
  const auto rows = j.List(std::nullopt, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Request.Reference, "P-1");
  EXPECT_EQ(rows[0].Request.Key, key);
  EXPECT_EQ(rows[0].Request.Amount.ToString(), "9.99");
}

}  // namespace
}  // namespace zp
