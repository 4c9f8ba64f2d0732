// A small host process for the application-object tests: it creates the application
// object (or loads the library) and reports on standard output.
//   app_probe switches [PARAMS...]      IsBatch IsDebug IsTest and the log file
//   app_probe single HOLD_MS            takes the single-instance guard, holds it
//   app_probe die-holding               takes the guard and dies without releasing it
//   app_probe load LIBRARY              loads and unloads the payment library
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/application.h"
#include "platform/clock.h"
#include "platform/dynlib.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  if (what == "load") {
    auto lib = zp::platform::LoadLibrary(argv[2]);
    if (lib == nullptr) return 3;
    zp::platform::FreeLibrary(lib);
    return 0;
  }
  zp::tZP_Application app;
  zp::ZPApplication = &app;
  int rc = 0;
  if (what == "switches") {
    std::printf("%d %d %d %s\n", app.IsBatch(), app.IsDebug(), app.IsTest(),
                app.GetLogFileName().c_str());
  } else if (what == "single" || what == "die-holding") {
    app.SetSingleInstance(true);
    const bool held = app.SingleInstanceMutexHandle() != 0;
    std::printf("%s\n", held ? "held" : "refused");
    std::fflush(stdout);
    if (what == "die-holding") _exit(0);
    if (held && argc > 2) zp::platform::SleepMs(std::atoi(argv[2]));
    rc = held ? 0 : 1;
  }
  zp::ZPApplication = nullptr;
  return rc;
}
