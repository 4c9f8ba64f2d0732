/*
 * Keeps settings as an ordered list of name-value entries, found by a linear, case-insensitive
 * name search; setting an unknown name appends it.
 */
#include "app/setup.h"

#include "base/text.h"

namespace zp {

tZP_SetupEntry* tZP_Setup::FindEntry(std::string_view aName) const {
  const std::string key = text::LowerCase(aName);
  for (const auto& e : fList)
    if (text::LowerCase(e->Name) == key) return e.get();
  return nullptr;
}

tZP_Value tZP_Setup::GetValue(std::string_view aName) const {
  const tZP_SetupEntry* e = FindEntry(aName);
  // An unknown name yields an empty value, the same as a name that is defined but unset.
  return e != nullptr ? e->Value : tZP_Value();
}

void tZP_Setup::SetValue(std::string_view aName, const tZP_Value& aValue) {
  if (tZP_SetupEntry* e = FindEntry(aName)) {
    e->Value = aValue;
    return;
  }
  fList.push_back(std::make_unique<tZP_SetupEntry>(tZP_SetupEntry{std::string(aName), aValue}));
}

}  // namespace zp
