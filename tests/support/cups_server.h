// A CUPS server of the test's own: cupsd in the foreground with its configuration, spool,
// cache, state and logs in a temporary folder, listening on a free loopback port, plus a
// "printer" on another loopback port that keeps every byte of every job it receives.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zp::test {

// Runs a program to its end (at most aTimeoutMs); its exit status, -1 when it could not
// run or ran too long.
inline int RunProgram(const std::vector<std::string>& aArgs, const std::string& aOutput,
                      int aTimeoutMs = 10000) {
  ChildProcess p(aArgs, aOutput);
  return p.WaitForExit(aTimeoutMs);
}

// A loopback socket that takes print jobs as a raw socket printer (port 9100 style) does:
// one connection per job, the job is everything until the sender closes its side.
class JobCapture {
 public:
  JobCapture() {
    fListener.Listen("127.0.0.1", 0);
    fThread = std::thread([this] { Run(); });
  }
  ~JobCapture() {
    fStop = true;
    fListener.Close();
    fThread.join();
  }
  std::uint16_t Port() const { return fListener.Port(); }
  std::vector<std::vector<std::uint8_t>> Jobs() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fJobs;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fJobs.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(fMutex);
    fJobs.clear();
  }
  // The jobs once aCount have arrived (or what came within aTimeoutMs).
  std::vector<std::vector<std::uint8_t>> WaitForJobs(std::size_t aCount, int aTimeoutMs = 10000) {
    WaitUntil([&] { return Count() >= aCount; }, aTimeoutMs);
    return Jobs();
  }

 private:
  void Run() {
    while (!fStop) {
      std::unique_ptr<platform::TcpClient> c = fListener.Accept(100);
      if (!c) continue;
      c->ReadTimeout = 5000;
      std::vector<std::uint8_t> job;
      try {
        while (true)
          job.push_back(c->ReadByte());
      } catch (const platform::SocketError&) {
        // the sender closed (the job is complete) or fell silent
      }
      c->Disconnect();
      std::lock_guard<std::mutex> lock(fMutex);
      fJobs.push_back(std::move(job));
    }
  }

  platform::TcpListener fListener;
  std::atomic<bool> fStop{false};
  std::mutex fMutex;
  std::vector<std::vector<std::uint8_t>> fJobs;
  std::thread fThread;
};

// A PPD of a printer that takes PWG raster pages as they are (no filter runs), with one
// sheet size (points) and its printable area (points from the lower left corner).
inline std::string PwgPassThroughPpd(int aDpi, double aWidthPt, double aHeightPt, double aLeft,
                                     double aBottom, double aRight, double aTop) {
  auto n = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::string(buf);
  };
  const std::string size = "[" + n(aWidthPt) + " " + n(aHeightPt) + "]";
  const std::string dims = n(aWidthPt) + " " + n(aHeightPt);
  const std::string res = std::to_string(aDpi) + "dpi";
  return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
         "*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n*ModelName: \"Test " +
         res +
         "\"\n"
         "*ShortNickName: \"Test " +
         res + "\"\n*NickName: \"Test " + res +
         "\"\n"
         "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
         "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
         "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
         "*cupsFilter2: \"image/pwg-raster image/pwg-raster 0 -\"\n"
         "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
         "*DefaultPageSize: Sheet\n*PageSize Sheet/Sheet: \"<</PageSize" +
         size +
         ">>setpagedevice\"\n*CloseUI: *PageSize\n"
         "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
         "*DefaultPageRegion: Sheet\n*PageRegion Sheet/Sheet: \"<</PageSize" +
         size +
         ">>setpagedevice\"\n*CloseUI: *PageRegion\n"
         "*DefaultImageableArea: Sheet\n*ImageableArea Sheet: \"" +
         n(aLeft) + " " + n(aBottom) + " " + n(aRight) + " " + n(aTop) +
         "\"\n"
         "*DefaultPaperDimension: Sheet\n*PaperDimension Sheet: \"" +
         dims +
         "\"\n"
         "*OpenUI *Resolution/Resolution: PickOne\n*OrderDependency: 10 AnySetup *Resolution\n"
         "*DefaultResolution: " +
         res + "\n*Resolution " + res + "/" + res + ": \"<</HWResolution[" + std::to_string(aDpi) +
         " " + std::to_string(aDpi) + "]>>setpagedevice\"\n*CloseUI: *Resolution\n";
}

class CupsServer {
 public:
  CupsServer() {
    // The backends run as lp: the folders on the way to the spool must let it through.
    chmod(fDir.Path().c_str(), 0755);
    for (const char* d : {"conf", "spool", "spool/tmp", "cache", "state", "log"})
      std::filesystem::create_directories(fDir / d);
    fPort = FreePort();
    std::ofstream(fDir / "conf/cupsd.conf")
        << "LogLevel debug\nListen 127.0.0.1:" << fPort
        << "\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(fDir / "conf/cups-files.conf")
        << "User lp\nGroup lp\nSystemGroup root\nServerRoot " << (fDir / "conf") << "\nRequestRoot "
        << (fDir / "spool") << "\nTempDir " << (fDir / "spool/tmp") << "\nCacheDir "
        << (fDir / "cache") << "\nStateDir " << (fDir / "state") << "\nPrintcap "
        << (fDir / "printcap") << "\nErrorLog " << (fDir / "log/error_log") << "\nAccessLog "
        << (fDir / "log/access_log") << "\nPageLog " << (fDir / "log/page_log")
        << "\nSandboxing Relaxed\n";
    fProcess = std::make_unique<ChildProcess>(
        std::vector<std::string>{"cupsd", "-f", "-c", fDir / "conf/cupsd.conf", "-s",
                                 fDir / "conf/cups-files.conf"},
        fDir / "log/cupsd.out");
    fReady = WaitUntil([this] {
               if (!fProcess->Running()) return true;
               platform::TcpClient probe;
               probe.Host = "127.0.0.1";
               probe.Port = fPort;
               probe.ConnectTimeout = 100;
               try {
                 probe.Connect();
                 return true;
               } catch (const std::exception&) {
                 return false;
               }
             }) &&
             fProcess->Running();
  }

  bool Ready() const { return fReady; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(fPort); }
  const TempDir& Dir() const { return fDir; }

  // lpadmin -p aName -E -v aDevice, with a PPD of that text or as a raw queue.
  bool AddQueue(const std::string& aName, const std::string& aDevice,
                const std::string& aPpd = {}) {
    std::vector<std::string> args{"lpadmin", "-h", Address(), "-p", aName, "-E", "-v", aDevice};
    if (aPpd.empty()) {
      args.insert(args.end(), {"-m", "raw"});
    } else {
      const std::string file = fDir / (aName + ".ppd");
      std::ofstream(file) << aPpd;
      args.insert(args.end(), {"-P", file});
    }
    return Admin(args);
  }
  // An administration command (cupsdisable, cupsreject ...) against this server.
  bool Admin(std::vector<std::string> aArgs) {
    if (aArgs[0] != "lpadmin") aArgs.insert(aArgs.begin() + 1, {"-h", Address()});
    return RunProgram(aArgs, fDir / "log/admin.out") == 0;
  }

 private:
  static std::uint16_t FreePort() {
    platform::TcpListener l;
    l.Listen("127.0.0.1", 0);
    return l.Port();
  }

  TempDir fDir;
  std::uint16_t fPort = 0;
  std::unique_ptr<ChildProcess> fProcess;
  bool fReady = false;
};

}  // namespace zp::test
