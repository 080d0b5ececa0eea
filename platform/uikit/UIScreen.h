#pragma once
// The phone's screen, as the device settings describe it.
#include "platform/foundation/NSObject.h"
#include "platform/uikit/CGGeometry.h"

class UIScreen : public NSObject {
 public:
  static Ref<UIScreen> mainScreen();

  // In points, at the origin.
  CGRect bounds() const;
  // Pixels per point.
  double scale() const;
};
