// The driver registry: driver name (exact letter case) -> the function that creates a
// device of that driver.  Drivers register here at load; the request wrappers look them
// up.  It lives from load to unload, created and destroyed with the device table.
#pragma once

#include <string>

#include "payment/payment_device.h"

namespace zp {

void CreatePaymentRegistry();
void DestroyPaymentRegistry();
// Throws the general error when the registry does not exist (outside load and unload).
void RegisterPaymentDriver(const std::string& aName, kPaymentClass aClass);
// nullptr when no driver has that name or the registry does not exist.
kPaymentClass FindPaymentDriver(const std::string& aName);

}  // namespace zp
