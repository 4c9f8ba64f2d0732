// Switches the process's regional settings for the life of the guard.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/locale.h"

namespace zp::test {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* aName) {
    const char* old = std::getenv("LC_ALL");
    fHadOld = old != nullptr;
    if (fHadOld) fOld = old;
    setenv("LC_ALL", aName, 1);
    fInstalled = std::setlocale(LC_ALL, aName) != nullptr;
    platform::ReloadRegionalSettings();
  }
  ~ScopedLocale() {
    if (fHadOld) {
      setenv("LC_ALL", fOld.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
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
