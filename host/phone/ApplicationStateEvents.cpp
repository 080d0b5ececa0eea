#include "host/phone/ApplicationStateEvents.h"

#include <utility>

#include "host/phone/DeviceConsole.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIApplication.h"

ApplicationStateEvents::ApplicationStateEvents(std::weak_ptr<DeviceConsole> console)
    : console_(std::move(console)) {
  // The state has changed by the time each of these is posted, except the will-enter-foreground
  // one (still in the background then): asking the application is what keeps the events true.
  for (const auto* name :
       {&UIApplicationWillResignActiveNotification, &UIApplicationDidEnterBackgroundNotification,
        &UIApplicationWillEnterForegroundNotification, &UIApplicationDidBecomeActiveNotification})
    NSNotificationCenter::defaultCenter().addObserver(
        this, *name, [this](const NSNotification&) { announce(); });
}

ApplicationStateEvents::~ApplicationStateEvents() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

void ApplicationStateEvents::announce() {
  const std::string state =
      UIApplicationStateName(UIApplication::sharedApplication()->applicationState());
  if (state == last_) return;
  last_ = state;
  if (auto console = console_.lock()) console->emit("appState", {{"state", state}});
}
