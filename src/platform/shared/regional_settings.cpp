/*
 * Caches the system's regional settings behind one mutex: the first Regional call reads them,
 * later calls share the same immutable snapshot, and ReloadRegionalSettings swaps in a fresh one.
 */
#include <memory>
#include <mutex>

#include "platform/locale.h"
#include "platform/shared/regional_source.h"

namespace zp::platform {
namespace {

// Function-local: the library's load hook runs before the constructors of namespace-scope
// objects.
struct SettingsState {
  std::mutex lock;
  std::shared_ptr<const RegionalSettings> settings;
};
SettingsState& State() {
  static SettingsState state;
  return state;
}

}  // namespace

std::shared_ptr<const RegionalSettings> Regional() {
  SettingsState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.settings) s.settings = ReadRegionalSettings();
  return s.settings;
}

void ReloadRegionalSettings() {
  // Read outside the lock so Regional callers are not held up; anyone holding the old snapshot
  // keeps it alive.
  auto fresh = ReadRegionalSettings();
  SettingsState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.settings = std::move(fresh);
}

}  // namespace zp::platform
