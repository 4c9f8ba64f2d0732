// tZP_Setup: named values of any type for settings a host defines at run time; names
// match without regard to letter case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zp {

// A value of any of the types settings use, or nothing.
class tZP_Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
  tZP_Value() = default;
  tZP_Value(bool v) : fValue(v) {}
  tZP_Value(int v) : fValue(static_cast<std::int64_t>(v)) {}
  tZP_Value(std::int64_t v) : fValue(v) {}
  tZP_Value(double v) : fValue(v) {}
  tZP_Value(const char* v) : fValue(std::string(v)) {}
  tZP_Value(std::string v) : fValue(std::move(v)) {}

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(fValue); }
  const Storage& Get() const { return fValue; }
  bool operator==(const tZP_Value&) const = default;

 private:
  Storage fValue;
};

class tZP_SetupEntry {
 public:
  std::string Name;
  tZP_Value Value;
};

class tZP_Setup {
 public:
  void Define(std::string_view aName) { SetValue(aName, tZP_Value()); }
  tZP_Value GetValue(std::string_view aName) const;
  void SetValue(std::string_view aName, const tZP_Value& aValue);
  tZP_SetupEntry* FindEntry(std::string_view aName) const;
  std::size_t Count() const { return fList.size(); }
  const tZP_SetupEntry& Entry(std::size_t aIndex) const { return *fList[aIndex]; }

 private:
  std::vector<std::unique_ptr<tZP_SetupEntry>> fList;
};

}  // namespace zp
