#include "host/desktop/DesktopPush.h"

#include "platform/uikit/UIApplication.h"

void DesktopPush::start(UIApplication& app) {
  if (started_) return;
  started_ = true;
  app.setMachinePushFailure(std::string(kFailure));
}

void DesktopPush::stop(UIApplication& app) {
  if (!started_) return;
  started_ = false;
  app.setMachinePushFailure(std::nullopt);
}
