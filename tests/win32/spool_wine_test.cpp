// The spooler transport in a Windows process under Wine, printing through winspool and
// GDI to the queues of a CUPS server that spool_wine.py starts for the test.  Each job
// reaches the script's socket printer, which keeps it as job-N.bin in the folder named by
// ZPPA_SPOOL_JOBS: raw jobs arrive byte for byte, pages as the PostScript that Wine's
// printer driver makes of them.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "io/io_handler_spool.h"
#include "platform/printer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zp::EZPError;
using zp::kIOHandler_Spool;
using zp::tkSpoolOutputType;
using zp::platform::Bitmap;

std::string JobsFolder() {
  const char* folder = std::getenv("ZPPA_SPOOL_JOBS");
  return folder != nullptr ? folder : "";
}

// The lines of the server's page log naming jobs aName (a line per finished job).
std::size_t FinishedJobsNamed(const std::string& aName) {
  const char* path = std::getenv("ZPPA_SPOOL_PAGE_LOG");
  std::ifstream in(path != nullptr ? path : "");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(" localhost " + aName + " ") != std::string::npos) ++n;
  return n;
}

std::size_t JobCount() {
  std::size_t n = 0;
  WIN32_FIND_DATAA found;
  HANDLE f = FindFirstFileA((JobsFolder() + "\\job-*.bin").c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return 0;
  do
    ++n;
  while (FindNextFileA(f, &found));
  FindClose(f);
  return n;
}

Bytes ReadJob(std::size_t aNumber) {
  std::ifstream in(JobsFolder() + "\\job-" + std::to_string(aNumber) + ".bin", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The job after the aSeen already kept, once it has arrived (nothing after 10 s).
std::optional<Bytes> NextJob(std::size_t aSeen) {
  for (int i = 0; i < 200 && JobCount() <= aSeen; ++i)
    Sleep(50);
  if (JobCount() <= aSeen) return std::nullopt;
  return ReadJob(aSeen + 1);
}

std::unique_ptr<kIOHandler_Spool> Make(const std::string& aPrinter, tkSpoolOutputType aType) {
  zp::kConnection c;
  c.ConnectionType = zp::tkConnectionType::Spool;
  c.PrinterName = aPrinter;
  auto h = std::make_unique<kIOHandler_Spool>(&c, "", "");
  h->SetOutputType(aType);
  return h;
}

std::string SystemText(DWORD aCode) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, aCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = text != nullptr ? text : L"";
  LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r'))
    w.pop_back();
  return std::string(w.begin(), w.end());  // the system's English texts are ASCII
}

class Spooler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(JobsFolder().empty()) << "run through spool_wine.py";
    fSeen = JobCount();
  }
  // The next job, which must arrive.
  Bytes Next() {
    std::optional<Bytes> job = NextJob(fSeen);
    if (!job) {
      ADD_FAILURE() << "no job arrived";
      return {};
    }
    ++fSeen;
    return *job;
  }
  std::size_t fSeen = 0;
};

TEST_F(Spooler, RawJobsArriveByteForByte) {
  Bytes every;
  for (int i = 0; i < 256; ++i)
    every.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    const char* name;
    const char* printer;
    std::int32_t codePage;  // -1: the bytes through WriteBytes
    std::string text;
    Bytes expected;
  };
  const Case cases[] = {
      {"every byte value", "raw", -1, "", every},
      {"code page 850",
       "raw",
       850,
       "Cr\xC3\xA8me \xC3\xA9t\xC3\xA9\r\n",
       {'C', 'r', 0x8A, 'm', 'e', ' ', 0x82, 't', 0x82, '\r', '\n'}},
      {"code page 1252", "raw", 1252, "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x80}},
      {"a character the code page lacks", "raw", 850, "a\xE2\x82\xAC", {'a', '?'}},
      {"a long receipt", "raw", -1, "", Bytes(200000, 'x')},
      // The name goes to the spooler as it is; the spooler matches it in any case.
      {"the name in capitals", "RAW", 1252, "z", {'z'}},
  };
  const std::size_t named = FinishedJobsNamed("Orvo Receipt");
  for (const Case& c : cases) {
    auto h = Make(c.printer, tkSpoolOutputType::Raw);
    bool ok = false;
    if (c.codePage < 0) {
      ok = h->WriteBytes(c.expected);
    } else {
      h->SetCodePage(c.codePage);
      ok = h->Write(c.text);
    }
    ASSERT_TRUE(ok) << c.name << ": " << h->ErrorMessage();
    EXPECT_EQ(Next(), c.expected) << c.name;
  }
  // Each was a job of its own named "Orvo Receipt".
  const std::size_t expected = named + std::size(cases);
  for (int i = 0; i < 100 && FinishedJobsNamed("Orvo Receipt") < expected; ++i)
    Sleep(50);
  EXPECT_EQ(FinishedJobsNamed("Orvo Receipt"), expected);
}

TEST_F(Spooler, AnEmptyMessageIsAJobThatLosesNothingAfterIt) {
  auto h = Make("raw", tkSpoolOutputType::Raw);
  EXPECT_TRUE(h->Write("")) << h->ErrorMessage();
  ASSERT_TRUE(h->Write("after"));
  // Wine sends the empty job as an empty one or not at all; what follows arrives whole.
  Bytes job = Next();
  if (job.empty()) job = Next();
  EXPECT_EQ(job, Bytes({'a', 'f', 't', 'e', 'r'}));
}

TEST_F(Spooler, APrinterThatIsNotInstalledIsRefused) {
  auto raw = Make("nosuch", tkSpoolOutputType::Raw);
  EXPECT_FALSE(raw->Write("receipt"));
  EXPECT_EQ(raw->ErrorMessage(), SystemText(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(raw->ErrorFound());
  EXPECT_FALSE(raw->WriteBytes({1, 2, 3}));

  const Bitmap b{10, 10, std::vector<std::uint32_t>(100, 0)};
  auto normal = Make("nosuch", tkSpoolOutputType::Normal);
  normal->SetBitmap(&b);
  try {
    normal->Write("");
    ADD_FAILURE() << "printed";
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "kIOHandler_Spool.WriteNormal: Printer nosuch not found");
  }
  EXPECT_THROW(zp::platform::QueryPrinterCapabilities("nosuch", {}), zp::platform::PrinterError);
  Sleep(300);
  EXPECT_EQ(JobCount(), fSeen);
}

// Wine reports no state of the CUPS queues (every printer's status is 0) and does not
// pause printers (SetPrinterW's PRINTER_CONTROL_PAUSE does nothing), so holding a job for a
// paused printer cannot be shown here; the queue "stopped" is disabled in CUPS and only
// listed.

TEST_F(Spooler, TheQueuesAndWhatTheirDriversDescribe) {
  std::vector<std::string> names = zp::platform::InstalledPrinters({});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fine", "raw", "receipt", "stopped"}));
  // 600 dpi, a 100 x 150 mm sheet with 5 mm margins: the same figures the CUPS side
  // reads from the same description.
  const zp::platform::PrinterCapabilities fine = zp::platform::QueryPrinterCapabilities("fine", {});
  EXPECT_EQ(fine.DpiX, 600);
  EXPECT_EQ(fine.DpiY, 600);
  EXPECT_EQ(fine.PageWidth, 2362);
  EXPECT_EQ(fine.PageHeight, 3543);
  EXPECT_EQ(fine.HorzRes, 2126);
  EXPECT_EQ(fine.VertRes, 3307);
  EXPECT_EQ(fine.OffsetX, 118);
  EXPECT_EQ(fine.OffsetY, 118);
  EXPECT_TRUE(fine.ResolutionDescribed && fine.MediaDescribed);
}

// ASCII85 text up to its "~>" end mark.
Bytes Ascii85(const std::string& aText) {
  Bytes out;
  std::uint32_t group = 0;
  int n = 0;
  for (char c : aText) {
    if (c == '~') break;
    if (c == 'z' && n == 0) {
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') continue;  // line breaks
    group = group * 85 + static_cast<std::uint32_t>(c - '!');
    if (++n == 5) {
      for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(group >> shift));
      group = 0;
      n = 0;
    }
  }
  if (n > 1) {  // a final partial group, padded with 'u'
    for (int i = n; i < 5; ++i)
      group = group * 85 + 84;
    for (int i = 0; i < n - 1; ++i)
      out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * i)));
  }
  return out;
}

// PostScript's RunLengthDecode.
Bytes RunLength(const Bytes& aData) {
  Bytes out;
  for (std::size_t i = 0; i < aData.size();) {
    const int length = aData[i++];
    if (length == 128) break;
    if (length < 128) {
      const std::size_t count =
          std::min<std::size_t>(static_cast<std::size_t>(length) + 1, aData.size() - i);
      out.insert(out.end(), aData.begin() + static_cast<std::ptrdiff_t>(i),
                 aData.begin() + static_cast<std::ptrdiff_t>(i + count));
      i += count;
    } else if (i < aData.size()) {
      out.insert(out.end(), static_cast<std::size_t>(257 - length), aData[i++]);
    }
  }
  return out;
}

// What a page of Wine's PostScript driver holds: the sheet in points, where the image is
// put in device pixels from the printable area's corner, and its pixels (grey levels).
struct PsPage {
  int pages = 0;
  std::string sheet;
  int x = 0, y = 0, width = 0, height = 0;
  Bytes pixels;
};

PsPage ReadPostScript(const Bytes& aJob) {
  const std::string ps(aJob.begin(), aJob.end());
  PsPage p;
  std::smatch m;
  if (std::regex_search(ps, m, std::regex("%%Pages: (\\d+)"))) p.pages = std::stoi(m[1]);
  if (std::regex_search(ps, m, std::regex("/PageSize ?\\[([0-9.]+ [0-9.]+)\\]"))) p.sheet = m[1];
  if (std::regex_search(ps, m,
                        std::regex("(\\d+) (\\d+) translate\\s+(\\d+) (\\d+) scale\\s+<<[^>]*"
                                   "/DataSource currentfile /ASCII85Decode filter "
                                   "/RunLengthDecode filter\\s*>>\\s*image\\s*"))) {
    p.x = std::stoi(m[1]);
    p.y = std::stoi(m[2]);
    p.width = std::stoi(m[3]);
    p.height = std::stoi(m[4]);
    p.pixels = RunLength(Ascii85(ps.substr(static_cast<std::size_t>(m.position(0) + m.length(0)))));
  }
  return p;
}

TEST_F(Spooler, NormalPagesArriveAsOnePageWithTheImagePlaced) {
  // A 300 x 100 picture: a black frame, a grey block, white elsewhere.
  Bitmap b{300, 100, std::vector<std::uint32_t>(30000, 0xFFFFFF)};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) {
      std::uint32_t& px = b.Pixels[static_cast<std::size_t>(y * 300 + x)];
      if (x == 0 || y == 0 || x == 299 || y == 99) px = 0;
      if (x >= 100 && x < 200 && y >= 30 && y < 60) px = 0x808080;
    }
  const zp::platform::PrinterCapabilities generic =
      zp::platform::QueryPrinterCapabilities("raw", {});
  ASSERT_EQ(generic.DpiX, 300) << "Wine's generic PostScript printer";
  struct Case {
    const char* printer;
    std::string sheet;
    int x, y, scale;
  };
  const Case cases[] = {
      // The name differs from the installed one in letter case only.  At 600 dpi the
      // picture is drawn twice its size, centred in the 2126 x 3307 printable area.
      {"FINE", "283.46 425.20", 763, 1553, 2},
      // At 300 dpi it is copied pixel for pixel, centred in what Wine's driver prints.
      {"raw", "", (generic.HorzRes - 300) / 2, (generic.VertRes - 100) / 2, 1},
  };
  for (const Case& c : cases) {
    auto h = Make(c.printer, tkSpoolOutputType::Normal);
    h->SetBitmap(&b);
    ASSERT_TRUE(h->Write("not printed")) << c.printer;
    const Bytes job = Next();
    ASSERT_GT(job.size(), 4u) << c.printer;
    EXPECT_EQ(std::string(job.begin(), job.begin() + 4), "%!PS") << c.printer;
    EXPECT_NE(std::string(job.begin(), job.end()).find("%%Title: Tavrin Spool Output\n"),
              std::string::npos)
        << c.printer;
    const PsPage page = ReadPostScript(job);
    EXPECT_EQ(page.pages, 1) << c.printer;
    if (!c.sheet.empty()) {
      EXPECT_EQ(page.sheet, c.sheet) << c.printer;
    }
    EXPECT_EQ(page.x, c.x) << c.printer;
    EXPECT_EQ(page.y, c.y) << c.printer;
    ASSERT_EQ(page.width, 300 * c.scale) << c.printer;
    ASSERT_EQ(page.height, 100 * c.scale) << c.printer;
    ASSERT_EQ(page.pixels.size(), static_cast<std::size_t>(page.width * page.height)) << c.printer;
    int wrong = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const std::uint32_t source =
            b.Pixels[static_cast<std::size_t>((y / c.scale) * 300 + x / c.scale)];
        if (page.pixels[static_cast<std::size_t>(y * page.width + x)] !=
            zp::platform::GreyOf(source))
          ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.printer;
  }
}

}  // namespace
