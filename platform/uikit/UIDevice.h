#pragma once
// The phone itself, as the device settings describe it.
#include <string>

#include "platform/foundation/NSObject.h"

class UIDevice : public NSObject {
 public:
  static Ref<UIDevice> currentDevice();

  std::string systemVersion() const;
  std::string systemName() const;
  std::string model() const;
  std::string name() const;
};
