// Components: objects created by class identifier and reached by name, the way automation
// (COM, IDispatch) objects are: methods called with variant-like arguments, properties
// read and written by name, failures reported as a result code with the system's text.
//
// Windows creates the class through the system (CoCreateInstance) and binds late through
// IDispatch.  No such system exists on POSIX: a class can be created only when a factory
// for its identifier was registered in the process (tests, or an integrator with a
// device of their own); any other class fails as a machine without it fails, with
// kClassNotRegistered and "Class not registered".  A registered factory is consulted
// first on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zp::platform {

// Result codes (HRESULT values) that the component layer itself gives.
inline constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154u);
inline constexpr std::int32_t kInvalidClassString = static_cast<std::int32_t>(0x800401F3u);
inline constexpr std::int32_t kUnknownName = static_cast<std::int32_t>(0x80020006u);
inline constexpr std::int32_t kTypeMismatch = static_cast<std::int32_t>(0x80020005u);
inline constexpr std::int32_t kBadParamCount = static_cast<std::int32_t>(0x8002000Eu);

// A failed component call: the result code and the system's message text for it.
class ComponentError : public std::runtime_error {
 public:
  ComponentError(std::int32_t aCode, const std::string& aMessage)
      : std::runtime_error(aMessage), fCode(aCode) {}
  std::int32_t Code() const { return fCode; }

 private:
  std::int32_t fCode;
};

// The system's message for one of the codes above ("Class not registered", ...).
std::string ComponentErrorText(std::int32_t aCode);
// Raises ComponentError with aCode and its message.
[[noreturn]] void RaiseComponentError(std::int32_t aCode);

// An amount as automation currency: a signed 64-bit count of ten-thousandths.
struct ComCurrency {
  std::int64_t value = 0;
  bool operator==(const ComCurrency&) const = default;
};

// One argument or result: empty, boolean, 32-bit integer, currency, floating point (also
// dates) or text.
using ComValue = std::variant<std::monostate, bool, std::int32_t, ComCurrency, double, std::string>;

// One method argument.  ByRef marks an out or in/out parameter: the object writes its new
// value back into Value.
struct ComArgument {
  ComValue Value;
  bool ByRef = false;
};

// Typed reads of a value; each raises kTypeMismatch for a value of another kind.
bool ComBool(const ComValue& aValue);
std::int32_t ComInt(const ComValue& aValue);
ComCurrency ComCy(const ComValue& aValue);
const std::string& ComText(const ComValue& aValue);

// A late-bound object.  Names are matched as the object declares them.
class ComObject {
 public:
  virtual ~ComObject() = default;
  // Calls the method aName with aArgs in declaration order; by-reference arguments come
  // back updated.  Returns the method's result (empty for none).  Raises ComponentError
  // (kUnknownName, kBadParamCount, kTypeMismatch, or the object's own failure).
  virtual ComValue Invoke(const std::string& aName, std::vector<ComArgument>& aArgs) = 0;
  virtual ComValue GetProperty(const std::string& aName) = 0;
  virtual void SetProperty(const std::string& aName, const ComValue& aValue) = 0;
};

using ComFactory = std::function<std::unique_ptr<ComObject>()>;

// Makes aClassId ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", any letter case) creatable in
// this process through aFactory, replacing an earlier registration.  Raises
// kInvalidClassString for a text that is not a class identifier.
void RegisterComClass(std::string_view aClassId, ComFactory aFactory);
void UnregisterComClass(std::string_view aClassId);

// A new instance of aClassId.  Raises ComponentError: kInvalidClassString for a text that
// is not a class identifier, kClassNotRegistered for a class nobody provides; a factory's
// own failure passes through.
std::unique_ptr<ComObject> CreateComObject(std::string_view aClassId);

}  // namespace zp::platform
