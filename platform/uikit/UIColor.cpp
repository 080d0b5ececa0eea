/*
 * Writes a colour as text: opaque white gives "UIDeviceRGBColorSpace 1 1 1 1".
 */
#include "platform/uikit/UIColor.h"

#include <cstdio>

std::string UIColor::description() const {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "UIDeviceRGBColorSpace %g %g %g %g", r_, g_, b_, a_);
  return buffer;
}
