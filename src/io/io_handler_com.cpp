/*
 * Raises EZPError for the two stream queries a Com transport cannot answer.
 */
#include "io/io_handler_com.h"

#include "base/errors.h"

namespace zp {

std::string kIOHandler_Com::ReadAll() {
  throw EZPError("ReadAll Unsupported");
}

bool kIOHandler_Com::InputBufferContainsData() {
  throw EZPError("InputBufferContainsData Unsupported");
}

}  // namespace zp
