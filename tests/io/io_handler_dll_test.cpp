/*
 * Exercises kIOHandler_Dll, the transport that loads the library named in kConnection::LibraryName
 * when it is constructed and unloads it when destroyed, resolving exports by name through
 * GetAddress. The LibraryTransport fixture builds handlers whose log files go to a temporary
 * folder. The tests read those logs after the handler is gone, to check the START and STOP lines
 * around the load and unload. Mapped probes the process's loaded modules, so a test can show that
 * the library lives only while its handler does. Load failures are checked for the loader's own
 * reason and a bracketed numeric code, and the stream operations of kIOHandler_Dll and
 * kIOHandler_Com are checked side by side.
 */
#include "io/io_handler_dll.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <functional>

#include "base/errors.h"
#include "io/io_handler_com.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::LogTexts;

// A library of the system that exports strlen, and the loader's reason for a library
// that does not exist (after the name on POSIX, on its own on Windows).
#ifdef _WIN32
const std::string kSystemLibrary = "msvcrt.dll";
// The argument is unused on Windows because the system's text for a missing module does not name
// it.
std::string MissingReason(const std::string&) {
  // The system's own text for ERROR_MOD_NOT_FOUND (it differs between Windows and Wine).
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_MOD_NOT_FOUND, 0, text, sizeof text, nullptr);
  // FormatMessageA's text can end with a line break, so trailing CR, LF and spaces are cut to
  // match the text inside the handler's message.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
    --n;
  return std::string(text, n);
}
#else
const std::string kSystemLibrary = "libc.so.6";
// On POSIX the loader's reason starts with the name as it was passed, for example
// "libzppa-no-such-library.so: cannot open shared object file: ...".
std::string MissingReason(const std::string& aName) {
  return aName + ": cannot open shared object file: No such file or directory";
}
#endif

// Whether the library at aPath is mapped into the process, without loading it or keeping
// a reference to it.
bool Mapped(const std::string& aPath) {
#ifdef _WIN32
  // GetModuleHandleA only looks up a module that is already loaded and adds no reference to it.
  return GetModuleHandleA(aPath.c_str()) != nullptr;
#else
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded and never
  // loads it.
  void* h = dlopen(aPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);  // the probe took a reference of its own
  return h != nullptr;
#endif
}

class LibraryTransport : public ::testing::Test {
 protected:
  std::unique_ptr<kIOHandler_Dll> Make(const std::string& aLibrary) {
    kConnection c;
    c.ConnectionType = tkConnectionType::DLL;
    c.LibraryName = aLibrary;
    auto h = std::make_unique<kIOHandler_Dll>(&c, fDir.Path(), "DLL_test");
    // The log file name is kept so that a test can read the log after the handler has been
    // destroyed.
    fLogFile = h->GetLogFileName();
    return h;
  }
  // The message with which creating a transport for aLibrary fails.
  std::string LoadError(const std::string& aLibrary) {
    kConnection c;
    c.LibraryName = aLibrary;
    // The handler is built and destroyed inside the try, so a load that succeeds falls through to
    // "(loaded)" instead of a message.
    try {
      kIOHandler_Dll h(&c, fDir.Path(), "DLL_fail");
    } catch (const EZPError& e) {
      return e.what();
    }
    return "(loaded)";
  }
  std::string FailLog() {
    // rfind at position 0 is a prefix test: the first file whose name starts with "DLL_fail" is
    // taken, or an empty path if there is none.
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path()))
      if (entry.path().filename().string().rfind("DLL_fail", 0) == 0) return entry.path().string();
    return {};
  }

  test::TempDir fDir;
  std::string fLogFile;
};

TEST_F(LibraryTransport, TheCLibraryLoadsAndItsFunctionsCanBeCalled) {
  {
    auto h = Make(kSystemLibrary);
    auto strlen_ = reinterpret_cast<std::size_t (*)(const char*)>(h->GetAddress("strlen"));
    EXPECT_EQ(strlen_("hello"), 5u);
    EXPECT_EQ(reinterpret_cast<void*>(strlen_),
              reinterpret_cast<void*>(h->GetAddress("strlen")));  // not cached, same address
    std::string message;
    try {
      h->GetAddress("zppa_no_such_function");
    } catch (const EZPError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "Unable to get address for procedure zppa_no_such_function");
    // The library stays loaded after a missing export.
    EXPECT_NE(h->GetAddress("strlen"), nullptr);
  }
  // The handler's scope has ended above, so its destructor has already written the unload lines
  // and STOP before the log is read.
  const auto lines = LogTexts(fLogFile);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " - *************************** START ***************************",
                       " - kIOHandler_Dll.Create:Loading DLL " + kSystemLibrary,
                       " - kIOHandler_Dll.Create:DLL Loaded successfully",
                       " - kIOHandler_Dll.Destroy:Unloading DLL",
                       " - kIOHandler_Dll.Destroy:DLL Unloaded Successfully",
                       " - *************************** STOP ****************************"}));
}

TEST_F(LibraryTransport, TheLibraryLivesExactlyAsLongAsTheTransport) {
  const std::string path = ZPPA_TEST_MODULE_PATH;
  // The test module must not be mapped yet; otherwise the checks below could not show that the
  // handler is what loaded it.
  ASSERT_FALSE(Mapped(path));
  // Two rounds show that a second handler loads the library afresh after the first one has
  // unloaded it.
  for (int round = 0; round < 2; ++round) {
    auto h = Make(path);
    EXPECT_TRUE(Mapped(path));
    auto add = reinterpret_cast<int (*)(int, int)>(h->GetAddress("zppa_test_add"));
    EXPECT_EQ(add(2, 40), 42);
    auto calls = reinterpret_cast<int (*)()>(h->GetAddress("zppa_test_calls"));
    // A fresh mapping in each round: the module's state starts over.
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(calls(), 2);
    // The test module does not provide zppa_test_sub, so GetAddress throws.
    EXPECT_THROW(h->GetAddress("zppa_test_sub"), EZPError);
    // Destroying the handler unloads the library, so it is no longer mapped.
    h.reset();
    EXPECT_FALSE(Mapped(path));
  }
}

TEST_F(LibraryTransport, ALibraryThatCannotBeLoadedFailsCreationWithTheLoadersReason) {
  const std::string missing = fDir / "no-such-library.so";
  EXPECT_EQ(LoadError(missing),
            "Unable to Load Library " + missing + ". " + MissingReason(missing) + " [126]");
  const std::string unknown = "libzppa-no-such-library.so";
  EXPECT_EQ(LoadError(unknown),
            "Unable to Load Library " + unknown + ". " + MissingReason(unknown) + " [126]");
  // An empty name fails with a reason text of its own but the same bracketed code as a missing
  // library.
  EXPECT_EQ(LoadError(""), "Unable to Load Library . no library name given [126]");
  // A file that is no library at all.
  const std::string text = fDir / "not-a-library.so";
  // The text is long enough for the loader to read a header from it and reject the file as no
  // library.
  std::ofstream(text) << "plain text, long enough to be read as a header by the loader\n";
  const std::string bad = LoadError(text);
  // Only the prefix and the bracketed code are fixed; the loader's reason between them differs by
  // platform.
  EXPECT_EQ(bad.rfind("Unable to Load Library " + text + ". ", 0), 0u) << bad;
  EXPECT_EQ(bad.substr(bad.size() - 6), " [193]") << bad;
  // No library, nothing to unload: the log has the attempt and the stop line only.
  const auto lines = LogTexts(FailLog());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], " - *************************** START ***************************");
  EXPECT_EQ(lines[1], " - kIOHandler_Dll.Create:Loading DLL " + missing);
  EXPECT_EQ(lines[2], " - *************************** STOP ****************************");
}

TEST_F(LibraryTransport, StreamOperationsOfTheLibraryAndComTransports) {
  kConnection c;
  c.LibraryName = kSystemLibrary;
  // An empty folder and log id are passed; these handlers are used only for their stream calls.
  kIOHandler_Dll dll(&c, "", "");
  kIOHandler_Com com(&c, "", "");
  struct Expect {
    kIOHandler* h;
    bool write;
    std::string name;
  };
  for (const Expect& e :
       {Expect{&dll, true, "kIOHandler_Dll"}, Expect{&com, false, "kIOHandler_Com"}}) {
    SCOPED_TRACE(e.name);
    kIOHandler& h = *e.h;
    EXPECT_EQ(h.ClassName(), e.name);
    EXPECT_TRUE(h.Connect());
    EXPECT_TRUE(h.Connected());
    // Write reports true on the library transport and false on the Com transport, while the reads
    // return empty text on both.
    EXPECT_EQ(h.Write("x"), e.write);
    EXPECT_EQ(h.ReadChars(3), "");
    EXPECT_EQ(h.ReadUpTo({3}), "");
    EXPECT_EQ(h.DecodeError(1), "");
    h.ClearBuffers();
    h.SetParameter("a", "b");
    EXPECT_TRUE(h.Disconnect());
    // Disconnect succeeds but leaves Connected true on both transports.
    EXPECT_TRUE(h.Connected());
    // These two operations throw an EZPError whose text is the operation's name followed by
    // "Unsupported".
    const std::vector<std::pair<std::function<void()>, std::string>> unsupported = {
        {[&] { h.ReadAll(); }, "ReadAll Unsupported"},
        {[&] { h.InputBufferContainsData(); }, "InputBufferContainsData Unsupported"}};
    for (const auto& [call, message] : unsupported) {
      std::string got;
      try {
        call();
      } catch (const EZPError& x) {
        got = x.what();
      }
      EXPECT_EQ(got, message);
    }
  }
}

TEST_F(LibraryTransport, ComTransportConnectWritesTheBanner) {
  kConnection c;
  c.ConnectionType = tkConnectionType::Com;
  c.SetReadTimeOut(300);
  std::string log;
  {
    kIOHandler_Com h(&c, fDir.Path(), "COM_test");
    h.SetVersion("v1");
    log = h.GetLogFileName();
    // Connect on the Com transport writes a banner to the log: a star line, the class name, the
    // version set by SetVersion, and both timeouts.
    EXPECT_TRUE(h.Connect());
  }
  // The banner shows the default connect timeout of 1000 and the read timeout of 300 set above.
  EXPECT_EQ(LogTexts(log),
            (std::vector<std::string>{
                " - *************************** START ***************************",
                " - " + std::string(61, '*'), " - kIOHandler_Com", " - v1",
                " - ConnectTimeout=1000", " - ReadTimeout=300",
                " - *************************** STOP ****************************"}));
}

}  // namespace
}  // namespace zp
