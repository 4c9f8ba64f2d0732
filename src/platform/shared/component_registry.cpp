/*
 * Keeps the process-wide map from class identifiers to factories, guarded by one mutex, and
 * supplies the identifier check, error raising and value readers that the platform's component
 * code builds on. Every identifier passes through ComClassKey before it is stored or looked up, so
 * lookups ignore the case of hex digits. Errors are thrown as ComponentError with the text of the
 * platform's ComponentErrorText. The ComBool, ComInt, ComCy and ComText readers accept only the
 * exact alternative the value holds and raise kTypeMismatch otherwise.
 */
#include "platform/shared/component_registry.h"

#include <map>
#include <mutex>

namespace zp::platform {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, ComFactory> factories;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view OwnComponentErrorText(std::int32_t aCode) {
  switch (aCode) {
    case kClassNotRegistered:
      return "Class not registered";
    case kInvalidClassString:
      return "Invalid class string";
    case kUnknownName:
      return "Unknown name.";
    case kTypeMismatch:
      return "Type mismatch.";
    case kBadParamCount:
      return "Invalid number of parameters.";
    default:
      return {};
  }
}

std::string ComClassKey(std::string_view aClassId) {
  // Braces and dashes must match exactly and each x must be a hex digit; lower-case a-f are raised
  // to upper case, so {0a...} and {0A...} give the same key.
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  // The length is checked first, so the loop below indexes both strings only within their size.
  if (aClassId.size() != kShape.size()) RaiseComponentError(kInvalidClassString);
  std::string key(aClassId);
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    char& c = key[i];
    if (want == 'x') {
      if (!IsHex(c)) RaiseComponentError(kInvalidClassString);
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    } else if (c != want) {
      RaiseComponentError(kInvalidClassString);
    }
  }
  return key;
}

ComFactory FindComFactory(const std::string& aKey) {
  Registry& r = TheRegistry();
  const std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.factories.find(aKey);
  // Returns a copy of the factory, so the caller can run it after the lock is released.
  return it == r.factories.end() ? ComFactory{} : it->second;
}

void RaiseComponentError(std::int32_t aCode) {
  throw ComponentError(aCode, ComponentErrorText(aCode));
}

bool ComBool(const ComValue& aValue) {
  if (const bool* v = std::get_if<bool>(&aValue)) return *v;
  RaiseComponentError(kTypeMismatch);
}

std::int32_t ComInt(const ComValue& aValue) {
  if (const std::int32_t* v = std::get_if<std::int32_t>(&aValue)) return *v;
  RaiseComponentError(kTypeMismatch);
}

ComCurrency ComCy(const ComValue& aValue) {
  if (const ComCurrency* v = std::get_if<ComCurrency>(&aValue)) return *v;
  RaiseComponentError(kTypeMismatch);
}

const std::string& ComText(const ComValue& aValue) {
  if (const std::string* v = std::get_if<std::string>(&aValue)) return *v;
  RaiseComponentError(kTypeMismatch);
}

void RegisterComClass(std::string_view aClassId, ComFactory aFactory) {
  const std::string key = ComClassKey(aClassId);
  Registry& r = TheRegistry();
  const std::lock_guard<std::mutex> guard(r.lock);
  // An empty factory removes the class instead of storing it, which is how UnregisterComClass
  // works.
  if (aFactory) {
    r.factories[key] = std::move(aFactory);
  } else {
    r.factories.erase(key);
  }
}

void UnregisterComClass(std::string_view aClassId) {
  RegisterComClass(aClassId, nullptr);
}

}  // namespace zp::platform
