#include "payment/payment_registry.h"

#include <map>

#include "base/errors.h"

namespace zp {
namespace {

// A plain pointer, constant-initialised, so that the library's load order does not
// depend on the order of static constructors.
std::map<std::string, kPaymentClass>* gDrivers = nullptr;

}  // namespace

void CreatePaymentRegistry() {
  DestroyPaymentRegistry();
  gDrivers = new std::map<std::string, kPaymentClass>();
}

void DestroyPaymentRegistry() {
  delete gDrivers;
  gDrivers = nullptr;
}

void RegisterPaymentDriver(const std::string& aName, kPaymentClass aClass) {
  if (!gDrivers) throw EZPError("The payment library is not initialised");
  (*gDrivers)[aName] = aClass;
}

kPaymentClass FindPaymentDriver(const std::string& aName) {
  if (!gDrivers) return nullptr;
  const auto it = gDrivers->find(aName);
  return it == gDrivers->end() ? nullptr : it->second;
}

}  // namespace zp
