// The spooler transport against a real CUPS server started by the fixture: raw jobs and
// pages arrive at a socket "printer" of the fixture, which keeps every byte.
#include "io/io_handler_spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/errors.h"
#include "platform/clock.h"
#include "platform/printer.h"
#include "support/cups_server.h"
#include "support/pwg_raster.h"

namespace zp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::Bitmap;

Bytes B(std::initializer_list<int> aBytes) {
  Bytes b;
  for (int v : aBytes)
    b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

Bitmap Solid(int aW, int aH, std::uint32_t aColour) {
  return {aW, aH, std::vector<std::uint32_t>(static_cast<std::size_t>(aW * aH), aColour)};
}

std::uint16_t ClosedPort() {
  platform::TcpListener l;
  l.Listen("127.0.0.1", 0);
  return l.Port();
}

class SpoolTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sServer = new test::CupsServer();
    sCapture = new test::JobCapture();
    if (!sServer->Ready()) return;
    // No SNMP status queries: the fixture's printer speaks only the raw socket.
    const std::string device =
        "socket://127.0.0.1:" + std::to_string(sCapture->Port()) + "/?snmp=false";
    bool ok = sServer->AddQueue("raw", device) && sServer->AddQueue("stopped", device) &&
              sServer->AddQueue("rejecting", device);
    // A 203 dpi receipt printer: an 80 x 200 mm sheet, printable 576 pixels wide from
    // 32 pixels in (11.35 pt); a 600 dpi printer: 100 x 150 mm with 5 mm margins; a
    // 300 dpi printer: 100 x 100 mm printable to the edges.
    ok = ok &&
         sServer->AddQueue("receipt", device,
                           test::PwgPassThroughPpd(203, 226.77, 566.93, 11.35, 0, 215.65, 566.93));
    ok = ok && sServer->AddQueue(
                   "fine", device,
                   test::PwgPassThroughPpd(600, 283.46, 425.20, 14.17, 14.18, 269.29, 411.02));
    ok =
        ok && sServer->AddQueue("plain", device,
                                test::PwgPassThroughPpd(300, 283.46, 283.46, 0, 0, 283.46, 283.46));
    ok = ok && sServer->Admin({"cupsdisable", "-r", "Out of paper", "stopped"}) &&
         sServer->Admin({"cupsreject", "rejecting"});
    sQueuesReady = ok;
  }
  static void TearDownTestSuite() {
    delete sCapture;
    delete sServer;
  }
  void SetUp() override {
    ASSERT_TRUE(sServer->Ready()) << test::ReadFile(sServer->Dir() / "log/cupsd.out");
    ASSERT_TRUE(sQueuesReady) << test::ReadFile(sServer->Dir() / "log/admin.out");
    platform::SetPrintServer(sServer->Address());
    sCapture->Clear();
  }
  void TearDown() override { platform::SetPrintServer(""); }

  std::unique_ptr<kIOHandler_Spool> Make(const std::string& aPrinter,
                                         tkSpoolOutputType aType = tkSpoolOutputType::Raw) {
    kConnection c;
    c.ConnectionType = tkConnectionType::Spool;
    c.PrinterName = aPrinter;
    c.SetConnectTimeOut(300);
    c.SetReadTimeOut(2000);
    auto h = std::make_unique<kIOHandler_Spool>(&c, "", "");
    h->SetOutputType(aType);
    return h;
  }
  // The one page a Normal write of aBitmap to aPrinter sends.
  std::optional<test::PwgPage> PrintPage(const std::string& aPrinter, const Bitmap& aBitmap) {
    auto h = Make(aPrinter, tkSpoolOutputType::Normal);
    h->SetBitmap(&aBitmap);
    EXPECT_TRUE(h->Write("not printed"));
    const auto jobs = sCapture->WaitForJobs(1);
    if (jobs.size() != 1) return std::nullopt;
    return test::DecodePwgRaster(jobs[0]);
  }

  static test::CupsServer* sServer;
  static test::JobCapture* sCapture;
  static bool sQueuesReady;
};

test::CupsServer* SpoolTransport::sServer = nullptr;
test::JobCapture* SpoolTransport::sCapture = nullptr;
bool SpoolTransport::sQueuesReady = false;

TEST_F(SpoolTransport, RawJobsArriveByteForByte) {
  Bytes all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    const char* name;
    int codePage;
    std::string message;  // empty with bytes: WriteBytes
    Bytes bytes;
    Bytes expected;
  };
  const Case cases[] = {
      // Code page 0: the ANSI code page (1252): é is E9, the euro sign 80.
      {"code page 0",
       0,
       "Bon \xC3\xA9 \xE2\x82\xAC\r\n",
       {},
       B({'B', 'o', 'n', ' ', 0xE9, ' ', 0x80, 13, 10})},
      // Code page 850: é is 82; the euro sign is not in it and becomes '?'.
      {"code page 850", 850, "\xC3\xA9\xE2\x82\xAC", {}, B({0x82, '?'})},
      {"UTF-8", 65001, "\xC3\xA9", {}, B({0xC3, 0xA9})},
      {"bytes 0 to 255", 0, "", all, all},
  };
  for (const Case& c : cases) {
    sCapture->Clear();
    auto h = Make("raw");
    h->SetCodePage(c.codePage);
    const bool ok = c.bytes.empty() ? h->Write(c.message) : h->WriteBytes(c.bytes);
    EXPECT_TRUE(ok) << c.name << ": " << h->ErrorMessage();
    const auto jobs = sCapture->WaitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u) << c.name;
    EXPECT_EQ(jobs[0], c.expected) << c.name;
  }
}

// The server takes no empty document: an empty message prints nothing, and still fails
// for a queue that cannot print.
TEST_F(SpoolTransport, AnEmptyMessageSendsNothing) {
  auto h = Make("raw");
  EXPECT_TRUE(h->Write(""));
  EXPECT_TRUE(h->WriteBytes({}));
  auto missing = Make("nosuch");
  EXPECT_FALSE(missing->Write(""));
  EXPECT_EQ(missing->ErrorMessage(), "The printer or class does not exist.");
  // A job that follows is the first to arrive.
  ASSERT_TRUE(h->Write("after"));
  const auto jobs = sCapture->WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], B({'a', 'f', 't', 'e', 'r'}));
}

TEST_F(SpoolTransport, TheQueuesAndWhatTheyDescribe) {
  auto names = platform::InstalledPrinters({300, 2000});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"fine", "plain", "raw", "receipt", "rejecting", "stopped"}));
  const auto receipt = platform::QueryPrinterCapabilities("receipt", {300, 2000});
  EXPECT_EQ(receipt.DpiX, 203);
  EXPECT_EQ(receipt.HorzRes, 576);
  EXPECT_EQ(receipt.OffsetX, 32);
  EXPECT_EQ(receipt.PageWidth, 639);
  EXPECT_EQ(receipt.VertRes, 1598);
  EXPECT_EQ(receipt.OffsetY, 0);
  EXPECT_TRUE(receipt.ResolutionDescribed && receipt.MediaDescribed);
  const auto fine = platform::QueryPrinterCapabilities("fine", {300, 2000});
  EXPECT_EQ(fine.DpiX, 600);
  EXPECT_EQ(fine.HorzRes, 2126);
  EXPECT_EQ(fine.VertRes, 3307);
  EXPECT_EQ(fine.OffsetX, 118);
  EXPECT_EQ(fine.OffsetY, 118);
  // A raw queue describes nothing: 300 dpi, A4 printable to the edges.
  const auto raw = platform::QueryPrinterCapabilities("raw", {300, 2000});
  EXPECT_EQ(raw.DpiX, 300);
  EXPECT_EQ(raw.PageWidth, 2480);
  EXPECT_EQ(raw.PageHeight, 3508);
  EXPECT_EQ(raw.HorzRes, 2480);
  EXPECT_EQ(raw.OffsetX, 0);
  EXPECT_FALSE(raw.ResolutionDescribed || raw.MediaDescribed);
}

TEST_F(SpoolTransport, NormalPagesPlaceTheBitmapByTheScalingRules) {
  struct Case {
    const char* printer;
    int width, height;
    std::uint32_t dpi, pageWidth, pageHeight;
    test::PixelBox box;
  };
  const Case cases[] = {
      // 300 px at 600 dpi: 600 x 200, centred in the printable area past the 5 mm margin.
      {"fine", 300, 100, 600, 2362, 3543, {881, 1671, 881 + 599, 1671 + 199}},
      // 1000 px on the 576-pixel receipt printer: 576 x 115 at the left edge + the offset
      // (the letter case of the name does not matter).
      {"RECEIPT", 1000, 200, 203, 639, 1598, {32, 741, 32 + 575, 741 + 114}},
      // A queue that describes nothing: 300 dpi A4, the bitmap unscaled in the middle.
      {"raw", 200, 100, 300, 2480, 3508, {1140, 1704, 1140 + 199, 1704 + 99}},
  };
  for (const Case& c : cases) {
    sCapture->Clear();
    const auto page = PrintPage(c.printer, Solid(c.width, c.height, 0x000000));
    ASSERT_TRUE(page) << c.printer;
    EXPECT_EQ(page->DpiX, c.dpi) << c.printer;
    EXPECT_EQ(page->Width, c.pageWidth) << c.printer;
    EXPECT_EQ(page->Height, c.pageHeight) << c.printer;
    EXPECT_EQ(test::InkBox(*page), c.box) << c.printer;
  }
}

TEST_F(SpoolTransport, AtThreeHundredDpiTheBitmapIsCopiedPixelForPixel) {
  Bitmap b{40, 30, {}};
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const auto g = static_cast<std::uint32_t>((x * 6 + y * 2) & 0xFF);
      b.Pixels.push_back(g << 16 | g << 8 | g);
    }
  const auto page = PrintPage("plain", b);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Width, 1181u);  // 100 mm at 300 dpi
  const std::uint32_t left = (1181 - 40) / 2;
  const std::uint32_t top = (1181 - 30) / 2;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      ASSERT_EQ(page->At(left + x, top + y), (x * 6 + y * 2) & 0xFF) << x << "," << y;
  EXPECT_EQ(page->At(left - 1, top), 255);
  EXPECT_EQ(page->At(left + 40, top), 255);
}

TEST_F(SpoolTransport, AFreshTransportPrintsTheBitmapNotTheMessage) {
  auto h = Make("raw", tkSpoolOutputType::Normal);
  EXPECT_EQ(Make("raw")->ClassName(), "kIOHandler_Spool");
  kIOHandler_Spool fresh(nullptr, "", "");
  EXPECT_EQ(fresh.OutputType(), tkSpoolOutputType::Normal);
  try {
    h->Write("text");
    FAIL() << "a Normal write without a bitmap printed";
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "kIOHandler_Spool.WriteNormal: No bitmap assigned to print");
  }
  const Bitmap empty;
  h->SetBitmap(&empty);
  EXPECT_THROW(h->Write("text"), EZPError);
  platform::SleepMs(200);
  EXPECT_EQ(sCapture->Count(), 0u);
}

TEST_F(SpoolTransport, FailedRawJobsReturnFalseWithTheServersText) {
  struct Case {
    const char* printer;
    std::string message;
  };
  const Case cases[] = {
      {"nosuch", "The printer or class does not exist."},
      {"rejecting", "Destination \"rejecting\" is not accepting jobs."},
  };
  for (const Case& c : cases) {
    auto h = Make(c.printer);
    EXPECT_FALSE(h->Write("receipt")) << c.printer;
    EXPECT_EQ(h->ErrorMessage(), c.message) << c.printer;
    EXPECT_FALSE(h->ErrorFound()) << c.printer;
    EXPECT_EQ(h->ErrorCode(), 0) << c.printer;
    EXPECT_FALSE(h->WriteBytes(B({1, 2, 3}))) << c.printer;
  }
  auto h = Make("raw");
  h->SetCodePage(12345);
  EXPECT_FALSE(h->Write("x"));
  EXPECT_EQ(h->ErrorMessage(), "Code page 12345 is not supported");
  platform::SleepMs(200);
  EXPECT_EQ(sCapture->Count(), 0u);
}

// A stopped (paused) queue takes every job and holds it: nothing comes out until the
// printer resumes, then everything does, in order.
TEST_F(SpoolTransport, APausedQueueHoldsTheJobsUntilItResumes) {
  auto h = Make("stopped");
  EXPECT_TRUE(h->Write("held")) << h->ErrorMessage();
  EXPECT_TRUE(h->WriteBytes(B({1, 2, 3}))) << h->ErrorMessage();
  EXPECT_TRUE(h->Write(""));
  const Bitmap b = Solid(10, 10, 0);
  h->SetOutputType(tkSpoolOutputType::Normal);
  h->SetBitmap(&b);
  EXPECT_TRUE(h->Write(""));
  platform::SleepMs(300);
  EXPECT_EQ(sCapture->Count(), 0u);
  ASSERT_TRUE(sServer->Admin({"cupsenable", "stopped"}));
  const auto jobs = sCapture->WaitForJobs(3);
  ASSERT_TRUE(sServer->Admin({"cupsdisable", "-r", "Out of paper", "stopped"}));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0], B({'h', 'e', 'l', 'd'}));
  EXPECT_EQ(jobs[1], B({1, 2, 3}));
  EXPECT_TRUE(test::DecodePwgRaster(jobs[2]).has_value());
}

TEST_F(SpoolTransport, NormalModeRaisesForQueuesThatCannotPrint) {
  const Bitmap b = Solid(10, 10, 0);
  struct Case {
    const char* printer;
    std::string message;
  };
  const Case cases[] = {
      {"nosuch", "kIOHandler_Spool.WriteNormal: Printer nosuch not found"},
      {"rejecting",
       "kIOHandler_Spool.WriteNormal: Destination \"rejecting\" is not accepting jobs."},
  };
  for (const Case& c : cases) {
    auto h = Make(c.printer, tkSpoolOutputType::Normal);
    h->SetBitmap(&b);
    try {
      h->Write("");
      ADD_FAILURE() << c.printer << " printed";
    } catch (const EZPError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(SpoolTransport, AServerThatIsNotRunningFailsFast) {
  platform::SetPrintServer("127.0.0.1:" + std::to_string(ClosedPort()));
  const auto start = std::chrono::steady_clock::now();
  auto h = Make("raw");
  EXPECT_FALSE(h->Write("receipt"));
  EXPECT_EQ(h->ErrorMessage().rfind("Unable to connect to the print server 127.0.0.1:", 0), 0u)
      << h->ErrorMessage();
  const Bitmap b = Solid(10, 10, 0);
  h->SetOutputType(tkSpoolOutputType::Normal);
  h->SetBitmap(&b);
  EXPECT_THROW(h->Write(""), EZPError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The other operations are the medium's: nothing to connect, nothing to read.
  EXPECT_TRUE(h->Connect());
  EXPECT_TRUE(h->Connected());
  EXPECT_TRUE(h->Disconnect());
  EXPECT_EQ(h->ReadChars(5), "");
  EXPECT_EQ(h->ReadUpTo({3}), "");
  EXPECT_EQ(h->DecodeError(1), "");
  try {
    h->ReadAll();
    ADD_FAILURE();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "ReadAll Unsupported");
  }
  EXPECT_THROW(h->InputBufferContainsData(), EZPError);
}

}  // namespace
}  // namespace zp
