// A small host process for the application-object tests: it creates the application
// object (or loads the library) and reports on standard output.
//   app_probe switches [PARAMS...]      IsBatch IsDebug IsTest and the log file
//   app_probe single HOLD_MS            takes the single-instance guard, holds it
//   app_probe single-until FILE         takes the guard, holds it until FILE exists (60 s
//                                       at most)
//   app_probe die-holding               takes the guard and dies without releasing it
//   app_probe load LIBRARY              loads and unloads the payment library
//   app_probe open LIBRARY [keep]       loads it, calls OPEN, prints status and error; with
//                                       keep, exits with the library loaded and the device open
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <zppa/zppa.h>

#include "app/application.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/ole_string.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  if (what == "load") {
    auto lib = zp::platform::LoadLibrary(argv[2]);
    if (lib == nullptr) return 3;
    zp::platform::FreeLibrary(lib);
    return 0;
  }
  if (what == "open") {
    auto lib = zp::platform::LoadLibrary(argv[2]);
    if (lib == nullptr) return 3;
    // The strings come from the allocator a host uses with the library (the system's on
    // Windows), the operation is called with the library's calling convention.
    const std::string stringModule = zp::platform::OleStringModule(argv[2]);
    auto strings = stringModule == argv[2] ? lib : zp::platform::LoadLibrary(stringModule);
    if (strings == nullptr) return 3;
    auto alloc = reinterpret_cast<zppa_alloc_string_fn>(
        zp::platform::GetProcAddress(strings, "SysAllocStringLen"));
    auto len = reinterpret_cast<zppa_string_length_fn>(
        zp::platform::GetProcAddress(strings, "SysStringLen"));
    auto release = reinterpret_cast<zppa_free_string_fn>(
        zp::platform::GetProcAddress(strings, "SysFreeString"));
    auto open = reinterpret_cast<zppa_operation_fn>(zp::platform::GetProcAddress(lib, "OPEN"));
    if (alloc == nullptr || len == nullptr || release == nullptr || open == nullptr) return 4;
    const std::u16string request = zp::text::Utf8ToUtf16(
        "<Request><Driver>ZPPA_PLANET_10</Driver><LogId>probe</LogId><Connection><Type>TCP"
        "</Type><Address>127.0.0.1</Address><Port>1</Port></Connection></Request>");
    zppa_bstr in = alloc(reinterpret_cast<const zppa_char*>(request.data()),
                         static_cast<std::uint32_t>(request.size()));
    zppa_bstr out = nullptr;
    zppa_bstr err = nullptr;
    const int status = open(in, &out, &err);
    const std::string error = err == nullptr
                                  ? ""
                                  : zp::text::Utf16ToUtf8(std::u16string_view(
                                        reinterpret_cast<const char16_t*>(err), len(err)));
    std::printf("%d %s\n", status, error.c_str());
    release(in);
    release(out);
    release(err);
    if (argc < 4 || std::string(argv[3]) != "keep") {
      zp::platform::FreeLibrary(lib);
    } else {
      // The device's log thread has written what OPEN logged before the process ends: a
      // line being appended at the very moment the process ends keeps its file held by the
      // ended thread (on Windows), so that no later line of that log can be written.
      zp::platform::SleepMs(200);
    }
    return 0;
  }
  zp::tZP_Application app;
  zp::ZPApplication = &app;
  int rc = 0;
  if (what == "switches") {
    std::printf("%d %d %d %s\n", app.IsBatch(), app.IsDebug(), app.IsTest(),
                app.GetLogFileName().c_str());
  } else if (what == "single" || what == "single-until" || what == "die-holding") {
    app.SetSingleInstance(true);
    const bool held = app.SingleInstanceMutexHandle() != 0;
    std::printf("%s\n", held ? "held" : "refused");
    std::fflush(stdout);
    if (what == "die-holding") std::_Exit(0);
    if (held && what == "single-until" && argc > 2) {
      for (int waited = 0; waited < 60000 && !std::filesystem::exists(argv[2]); waited += 10)
        zp::platform::SleepMs(10);
    } else if (held && argc > 2) {
      zp::platform::SleepMs(std::atoi(argv[2]));
    }
    rc = held ? 0 : 1;
  }
  zp::ZPApplication = nullptr;
  return rc;
}
