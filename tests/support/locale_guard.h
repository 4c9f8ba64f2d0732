// Switches the process's regional settings for the life of the guard.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/locale.h"

namespace zp::test {

// The environment of the test process (the Windows C library names these differently).
inline void SetEnv(const char* aName, const char* aValue) {
#ifdef _WIN32
  _putenv_s(aName, aValue);
#else
  setenv(aName, aValue, 1);
#endif
}
inline void UnsetEnv(const char* aName) {
#ifdef _WIN32
  _putenv_s(aName, "");
#else
  unsetenv(aName);
#endif
}

// Sets an environment variable for the life of the guard (unset afterwards).
class ScopedEnv {
 public:
  ScopedEnv(const char* aName, const std::string& aValue) : fName(aName) {
    SetEnv(aName, aValue.c_str());
  }
  ~ScopedEnv() { UnsetEnv(fName.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string fName;
};

// On Windows the regional settings are the user's locale, which the environment does not
// change: the Windows run gives the process its locale from outside (Wine follows LC_ALL).
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* aName) {
    const char* old = std::getenv("LC_ALL");
    fHadOld = old != nullptr;
    if (fHadOld) fOld = old;
    SetEnv("LC_ALL", aName);
    fInstalled = std::setlocale(LC_ALL, aName) != nullptr;
    platform::ReloadRegionalSettings();
  }
  ~ScopedLocale() {
    if (fHadOld) {
      SetEnv("LC_ALL", fOld.c_str());
    } else {
      UnsetEnv("LC_ALL");
    }
    std::setlocale(LC_ALL, "C");
    platform::ReloadRegionalSettings();
  }
  // The dev script generates the test locales; a machine without them cannot run these.
  bool Installed() const { return fInstalled; }

 private:
  bool fHadOld = false;
  bool fInstalled = false;
  std::string fOld;
};

#define ZP_REQUIRE_LOCALE(guard) \
  ASSERT_TRUE((guard).Installed()) << "locale missing: run ./dev deps"

}  // namespace zp::test
