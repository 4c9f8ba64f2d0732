/*
 * Turns component error codes into text and creates objects by class identifier, looking the
 * factory up in the process's own registry and raising kClassNotRegistered when none exists or
 * when it returns nothing.
 */
#include "platform/components.h"

#include "platform/shared/component_registry.h"

namespace zp::platform {

std::string ComponentErrorText(std::int32_t aCode) {
  const std::string_view own = OwnComponentErrorText(aCode);
  // Codes without text of their own get a generic message.
  return std::string(own.empty() ? "Unspecified error" : own);
}

std::unique_ptr<ComObject> CreateComObject(std::string_view aClassId) {
  const std::string key = ComClassKey(aClassId);
  const ComFactory factory = FindComFactory(key);
  // No system-wide component registry exists here: an unregistered class is missing.
  if (!factory) RaiseComponentError(kClassNotRegistered);
  std::unique_ptr<ComObject> object = factory();
  if (!object) RaiseComponentError(kClassNotRegistered);
  return object;
}

}  // namespace zp::platform
