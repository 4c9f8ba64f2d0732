// What only the Windows build shows, checked in a Windows process under Wine: the share
// mode of the log file, the named mutex across processes, the DLL's string table, version
// resource and exports called with the standard calling convention.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/helpers.h"
#include "platform/components.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "support/temp_dir.h"

namespace {

using zp::test::TempDir;

std::wstring Wide(const std::string& aText) {
  return std::wstring(aText.begin(), aText.end());  // the paths here are ASCII
}

HANDLE OpenForWriting(const std::string& aPath, DWORD aShare) {
  return CreateFileW(Wide(aPath).c_str(), GENERIC_WRITE, aShare, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(LogFileShareMode, AnotherWriterIsRefusedAndReadersAreLetIn) {
  TempDir dir;
  const std::string path = dir / "share.log";
  ASSERT_TRUE(zp::platform::AppendToFileExclusive(path, "first\r\n"));
  {
    // A writer holds the file as the log writer does while it appends a line.
    zp::platform::FileLock writer(path);
    ASSERT_TRUE(writer.Locked());
    EXPECT_FALSE(zp::platform::AppendToFileExclusive(path, "second\r\n"));
    HANDLE other = OpenForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    // A reader that lets the writer write gets in and sees the first line.
    HANDLE reader =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(reader, buf, sizeof buf - 1, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "first\r\n");
    CloseHandle(reader);
  }
  // Once the writer is gone the next line is appended after the first.
  EXPECT_TRUE(zp::platform::AppendToFileExclusive(path, "third\r\n"));
  EXPECT_EQ(zp::test::ReadFile(path), "first\r\nthird\r\n");
}

TEST(LogFileShareMode, AWriterThatSharesNothingKeepsTheLogOut) {
  TempDir dir;
  const std::string path = dir / "exclusive.log";
  HANDLE holder = OpenForWriting(path, 0);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(zp::platform::AppendToFileExclusive(path, "line\r\n"));
  CloseHandle(holder);
  EXPECT_TRUE(zp::platform::AppendToFileExclusive(path, "line\r\n"));
}

TEST(Paths, UseTheWindowsDelimiter) {
  EXPECT_EQ(zp::platform::kPathDelimiter, '\\');
  const std::string exe = zp::platform::ExecutablePath();
  EXPECT_EQ(zp::platform::ExtractFileName(exe), "windows_checks.exe");
  EXPECT_EQ(exe.find('/'), std::string::npos) << exe;
  EXPECT_TRUE(zp::platform::IsAbsolutePath(exe)) << exe;
  // A drive letter and colon make a path absolute, with or without a root after them.
  for (const char* absolute :
       {"D:\\Logs", "d:/Logs", "D:", "D:Logs", "\\\\server\\share", "\\Logs"})
    EXPECT_TRUE(zp::platform::IsAbsolutePath(absolute)) << absolute;
  for (const char* relative : {"Logs", "Logs\\D:", "", "1:x"})
    EXPECT_FALSE(zp::platform::IsAbsolutePath(relative)) << relative;
  EXPECT_EQ(zp::JoinPath("C:\\Pos\\LogFiles", "D:Logs"), "D:Logs");
}

// The named mutex against a second Windows process: this program started again with
// --hold-mutex NAME, which takes the mutex, signals NAME-ready and holds it until
// NAME-release is signalled (or is killed).
struct Child {
  PROCESS_INFORMATION info{};
  HANDLE ready = nullptr;
  HANDLE release = nullptr;
};

Child StartHolder(const std::string& aName) {
  Child c;
  c.ready = CreateEventW(nullptr, TRUE, FALSE, Wide(aName + "-ready").c_str());
  c.release = CreateEventW(nullptr, TRUE, FALSE, Wide(aName + "-release").c_str());
  std::wstring cmd =
      L"\"" + Wide(zp::platform::ExecutablePath()) + L"\" --hold-mutex " + Wide(aName);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  EXPECT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &c.info));
  EXPECT_EQ(WaitForSingleObject(c.ready, 20000), WAIT_OBJECT_0);
  return c;
}

void Finish(Child& aChild) {
  WaitForSingleObject(aChild.info.hProcess, 20000);
  CloseHandle(aChild.info.hProcess);
  CloseHandle(aChild.info.hThread);
  CloseHandle(aChild.ready);
  CloseHandle(aChild.release);
}

std::string UniqueName(const char* aWhat) {
  return std::string("zppa-test-") + aWhat + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

TEST(NamedMutex, IsRefusedWhileAnotherProcessHoldsIt) {
  const std::string name = UniqueName("held");
  Child child = StartHolder(name);
  EXPECT_EQ(zp::platform::TryAcquireNamedMutex(name), 0u);
  SetEvent(child.release);
  Finish(child);
  const std::uintptr_t mine = zp::platform::TryAcquireNamedMutex(name);
  EXPECT_NE(mine, 0u);
  // Held by this process, it is refused to this process too.
  EXPECT_EQ(zp::platform::TryAcquireNamedMutex(name), 0u);
  zp::platform::ReleaseNamedMutex(mine);
}

TEST(NamedMutex, IsFreeAgainWhenItsHolderDies) {
  const std::string name = UniqueName("killed");
  Child child = StartHolder(name);
  EXPECT_EQ(zp::platform::TryAcquireNamedMutex(name), 0u);
  TerminateProcess(child.info.hProcess, 9);
  Finish(child);
  const std::uintptr_t mine = zp::platform::TryAcquireNamedMutex(name);
  EXPECT_NE(mine, 0u);
  zp::platform::ReleaseNamedMutex(mine);
}

// The DLL file itself.
struct Dll {
  Dll() { fModule = LoadLibraryW(Wide(ZPPA_LIBRARY_PATH).c_str()); }
  ~Dll() {
    if (fModule != nullptr) FreeLibrary(fModule);
  }
  HMODULE fModule;
};

TEST(DllFile, StringTableHoldsTheReleaseInformationFrom10000) {
  HMODULE data = LoadLibraryExW(Wide(ZPPA_LIBRARY_PATH).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(data, nullptr);
  const struct {
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {10000, L"$APPDESCRIPTION=Orvo Driver - Planet"},
      {10002, L"$VERSION=1.00"},
      {10022, L"$VERSION=1.05"},
      {10023, L"$RELEASEDATE=01/03/2024"},
      {10025, L"$PTEXT=Rimosso tag 'EmvScenarioId' da xml di comunicazione"},
  };
  for (const auto& c : cases) {
    wchar_t buf[256] = {};
    const int n = LoadStringW(data, c.id, buf, 256);
    EXPECT_EQ(std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0)), c.text) << c.id;
  }
  wchar_t buf[16];
  EXPECT_EQ(LoadStringW(data, 10026, buf, 16), 0);
  EXPECT_EQ(LoadStringW(data, 9999, buf, 16), 0);
  FreeLibrary(data);
}

std::wstring VersionString(const std::vector<BYTE>& aInfo, const wchar_t* aName) {
  wchar_t* value = nullptr;
  UINT size = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + aName;
  if (!VerQueryValueW(aInfo.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) ||
      value == nullptr)
    return L"(none)";
  return std::wstring(value, size > 0 ? size - 1 : 0);
}

TEST(DllFile, VersionResourceIs1500WithTheProductName) {
  const std::wstring path = Wide(ZPPA_LIBRARY_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010005u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(VersionString(info, L"FileDescription"), L"Orvo Driver - Planet");
  EXPECT_EQ(VersionString(info, L"ProductName"), L"Orvo Driver - Planet");
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"1.5.0.0");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"1.5.0.0");
}

using Operation = short(__stdcall*)(BSTR, BSTR*, BSTR*);

TEST(DllFile, ExportsAreStdcallUnderPlainNamesWithA16BitStatus) {
  Dll dll;
  ASSERT_NE(dll.fModule, nullptr);
  for (const char* name : {"OPEN", "CLOSE", "PAY", "REPRINT", "GETSTATUS", "DAYCLOSE", "GETTOTALS",
                           "VERIFYTRAN", "VERSION"})
    EXPECT_NE(GetProcAddress(dll.fModule, name), nullptr) << name;
  for (const char* name : {"_OPEN@12", "OPEN@12", "SysAllocStringLen", "SysFreeString"})
    EXPECT_EQ(GetProcAddress(dll.fModule, name), nullptr) << name;

  auto version =
      reinterpret_cast<Operation>(reinterpret_cast<void*>(GetProcAddress(dll.fModule, "VERSION")));
  auto open =
      reinterpret_cast<Operation>(reinterpret_cast<void*>(GetProcAddress(dll.fModule, "OPEN")));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(open, nullptr);
  // Many calls in a row: a wrong calling convention would unbalance the stack.
  for (int i = 0; i < 50; ++i) {
    BSTR in = SysAllocString(L"ZPPA_PLANET_10");
    BSTR out = nullptr;
    BSTR err = nullptr;
    EXPECT_EQ(version(in, &out, &err), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::wstring(out, SysStringLen(out)).rfind(L"Version 1.05 - ", 0), 0u);
    SysFreeString(in);
    SysFreeString(out);
    SysFreeString(err);
  }
  // A failure is -1 in 16 bits.
  BSTR bad = SysAllocString(L"<not xml");
  BSTR out = nullptr;
  BSTR err = nullptr;
  EXPECT_EQ(open(bad, &out, &err), -1);
  EXPECT_NE(err, nullptr);
  SysFreeString(bad);
  SysFreeString(out);
  SysFreeString(err);
}

LONG WINAPI HostCrashFilter(EXCEPTION_POINTERS*) {
  return EXCEPTION_CONTINUE_SEARCH;
}

// The library handles the exceptions of its own code only: the host's crash filter (its
// crash reporter) stays in place while the library is loaded and used.
TEST(DllFile, TheHostsCrashFilterStaysInPlace) {
  const LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(HostCrashFilter);
  {
    Dll dll;
    ASSERT_NE(dll.fModule, nullptr);
    auto version = reinterpret_cast<Operation>(
        reinterpret_cast<void*>(GetProcAddress(dll.fModule, "VERSION")));
    ASSERT_NE(version, nullptr);
    BSTR in = SysAllocString(L"ZPPA_PLANET_10");
    BSTR out = nullptr;
    BSTR err = nullptr;
    EXPECT_EQ(version(in, &out, &err), 0);  // the first call loads the library's objects
    SysFreeString(in);
    SysFreeString(out);
    SysFreeString(err);
    EXPECT_EQ(SetUnhandledExceptionFilter(HostCrashFilter), &HostCrashFilter);
  }
  EXPECT_EQ(SetUnhandledExceptionFilter(before), &HostCrashFilter);
}

// Components the system knows, late-bound: Wine's Scripting.Dictionary (scrrun).
TEST(Components, SystemClassesAreCreatedAndReachedThroughIDispatch) {
  using namespace zp::platform;
  auto dictionary = CreateComObject("{ee09b103-97e0-11cf-978f-00a02463e06f}");
  ASSERT_NE(dictionary, nullptr);
  // The comparison mode can be set only while the dictionary is empty.
  dictionary->SetProperty("CompareMode", std::int32_t{1});
  EXPECT_EQ(ComInt(dictionary->GetProperty("CompareMode")), 1);
  std::vector<ComArgument> add{{std::string("till"), false}, {std::int32_t{7}, false}};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dictionary->Invoke("Add", add)));
  EXPECT_EQ(ComInt(dictionary->GetProperty("Count")), 1);
  std::vector<ComArgument> exists{{std::string("till"), false}};
  EXPECT_TRUE(ComBool(dictionary->Invoke("Exists", exists)));
  std::vector<ComArgument> missing{{std::string("nothing"), false}};
  EXPECT_FALSE(ComBool(dictionary->Invoke("Exists", missing)));
  // Text comparison: the key matches in another letter case.
  std::vector<ComArgument> otherCase{{std::string("TILL"), false}};
  EXPECT_TRUE(ComBool(dictionary->Invoke("Exists", otherCase)));

  const struct {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
  } failures[] = {
      {"unknown name", [&] { dictionary->GetProperty("NoSuchProperty"); }, kUnknownName},
      {"the object's own failure: a second Add of a key",
       [&] {
         std::vector<ComArgument> again{{std::string("till"), false}, {std::int32_t{8}, false}};
         dictionary->Invoke("Add", again);
       },
       static_cast<std::int32_t>(0x800A01C9u)},
      {"unregistered class", [] { CreateComObject("{00000000-1111-2222-3333-444444444444}"); },
       kClassNotRegistered},
      {"not a class identifier", [] { CreateComObject("Scripting.Dictionary"); },
       kInvalidClassString},
  };
  for (const auto& f : failures) {
    try {
      f.call();
      ADD_FAILURE() << f.what << ": no error";
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.Code(), f.code) << f.what;
      EXPECT_FALSE(std::string(e.what()).empty()) << f.what;
    }
  }
}

// A serial port: COM<ZPPA_WINE_COM>, which the test command links to a pseudo-terminal
// whose far end echoes every byte (serial_wine.sh).  Run by that command only.
class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = std::getenv("ZPPA_WINE_COM");
    ASSERT_NE(com, nullptr) << "run through serial_wine.sh";
    fCom = static_cast<std::uint32_t>(std::stoul(com));
  }
  std::uint32_t fCom = 0;
};

TEST_F(SerialPort, OpensExclusivelyAppliesTheLineAndEchoesBytes) {
  zp::platform::SerialDevice port;
  ASSERT_EQ(port.Open(fCom), 0);
  EXPECT_EQ(zp::platform::SerialDevice::DevicePath(fCom), "\\\\.\\COM" + std::to_string(fCom));
  // (A second opener is refused by Windows' serial driver; Wine does not enforce it for
  // the pseudo-terminal behind the port, so that is not checked here.)

  const zp::platform::SerialLine line{19200, 8, zp::platform::SerialStopBits::One,
                                      zp::platform::SerialParity::None};
  EXPECT_TRUE(port.SetLine(line));
  zp::platform::SerialLine got;
  ASSERT_TRUE(port.GetLine(got));
  EXPECT_EQ(got.baudRate, 19200u);
  // Line settings that do not exist are refused before they reach the driver.
  EXPECT_FALSE(port.SetLine(
      {9600, 8, zp::platform::SerialStopBits::OneHalf, zp::platform::SerialParity::None}));
  EXPECT_FALSE(
      port.SetLine({9600, 9, zp::platform::SerialStopBits::One, zp::platform::SerialParity::None}));

  // Nothing waiting: a read with no total time returns at once with nothing.
  std::uint8_t buf[64];
  std::uint32_t error = 0;
  EXPECT_EQ(port.Read(buf, sizeof buf, error), 0);
  const std::uint8_t ping[] = {0x02, 'p', 'i', 'n', 'g', 0x03};
  ASSERT_EQ(port.Write(ping, sizeof ping), static_cast<int>(sizeof ping));
  port.SetReadTimeouts(200, 2000);
  std::string echoed;
  for (int i = 0; i < 20 && echoed.size() < sizeof ping; ++i) {
    const int n = port.Read(buf, static_cast<std::uint32_t>(sizeof ping - echoed.size()), error);
    ASSERT_GE(n, 0) << error;
    echoed.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(echoed, std::string(reinterpret_cast<const char*>(ping), sizeof ping));
  // A read with nothing coming ends after its total time, not before and not much later.
  port.SetReadTimeouts(0, 300);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(port.Read(buf, sizeof buf, error), 0);
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 3000u);
  // Bytes waiting are counted and purged.  (A pseudo-terminal has no modem lines to set.)
  ASSERT_EQ(port.Write(ping, sizeof ping), static_cast<int>(sizeof ping));
  for (int i = 0; i < 100 && port.BytesPending() < static_cast<int>(sizeof ping); ++i)
    Sleep(10);
  EXPECT_EQ(port.BytesPending(), static_cast<int>(sizeof ping));
  EXPECT_TRUE(port.Purge());
  EXPECT_EQ(port.BytesPending(), 0);
  port.Close();
  // Released, the port opens again.
  zp::platform::SerialDevice again;
  EXPECT_EQ(again.Open(fCom), 0);
}

// The port's flow control and parity check stay as the driver reported them when the port
// is opened and its line set: only the four line members of the DCB change.  (A Linux
// pseudo-terminal keeps 8 data bits without parity whatever is asked: the speed changes.)
TEST_F(SerialPort, FlowControlStaysAsTheDriverReportedIt) {
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(fCom);
  auto withDcb = [&](const std::function<void(HANDLE, DCB&)>& aUse) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(h, &dcb));
    aUse(h, dcb);
    CloseHandle(h);
  };
  DCB original{};
  withDcb([&](HANDLE, DCB& aDcb) { original = aDcb; });
  const struct {
    const char* what;
    bool xonXoff;
    bool rtsCts;
  } cases[] = {{"XON/XOFF", true, false}, {"RTS/CTS", false, true}, {"none", false, false}};
  for (const auto& c : cases) {
    DCB reported{};
    withDcb([&](HANDLE aPort, DCB& aDcb) {
      aDcb.BaudRate = 9600;
      aDcb.fOutX = aDcb.fInX = c.xonXoff;
      aDcb.fOutxCtsFlow = c.rtsCts;
      aDcb.fRtsControl = c.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
      EXPECT_TRUE(SetCommState(aPort, &aDcb)) << c.what;
      EXPECT_TRUE(GetCommState(aPort, &reported)) << c.what;
    });
    EXPECT_EQ(reported.fOutX != 0, c.xonXoff) << c.what << ": the driver keeps the setting";
    {
      zp::platform::SerialDevice port;
      ASSERT_EQ(port.Open(fCom), 0);
      EXPECT_TRUE(port.SetLine(
          {19200, 8, zp::platform::SerialStopBits::One, zp::platform::SerialParity::None}));
    }
    withDcb([&](HANDLE, DCB& aDcb) {
      EXPECT_EQ(aDcb.BaudRate, 19200u) << c.what;
      EXPECT_EQ(aDcb.fOutX, reported.fOutX) << c.what;
      EXPECT_EQ(aDcb.fInX, reported.fInX) << c.what;
      EXPECT_EQ(aDcb.fOutxCtsFlow, reported.fOutxCtsFlow) << c.what;
      EXPECT_EQ(aDcb.fRtsControl, reported.fRtsControl) << c.what;
      EXPECT_EQ(aDcb.fParity, reported.fParity) << c.what;
    });
  }
  withDcb([&](HANDLE aPort, DCB&) { SetCommState(aPort, &original); });
}

TEST_F(SerialPort, AMissingPortIsNotFound) {
  zp::platform::SerialDevice port;
  EXPECT_EQ(port.Open(fCom + 40), zp::platform::kSerialNotFound);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-mutex") {
    const std::string name = argv[2];
    const std::uintptr_t handle = zp::platform::TryAcquireNamedMutex(name);
    if (handle == 0) return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(name + "-ready").c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, Wide(name + "-release").c_str());
    if (ready == nullptr || release == nullptr) return 3;
    SetEvent(ready);
    WaitForSingleObject(release, 20000);
    zp::platform::ReleaseNamedMutex(handle);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
