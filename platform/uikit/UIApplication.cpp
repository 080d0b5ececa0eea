// The shared application, its launch and its lifecycle: the states it goes through and the OS's
// events that move it (home, reopen, a memory warning, terminate).
#include "platform/uikit/UIApplication.h"

#include <mutex>
#include <utility>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplicationImpl.h"

namespace {

// This mutex guards the pointer and the options kept for launch; the application's own state is
// under impl_->mutex.
struct Shared {
  std::mutex mutex;
  Ref<UIApplication> application;
  NSLaunchOptions launchOptions;
};
Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

const char* UIApplicationStateName(UIApplicationState state) {
  switch (state) {
    case UIApplicationState::Active:
      return "active";
    case UIApplicationState::Inactive:
      return "inactive";
    case UIApplicationState::Background:
      return "background";
  }
  // Reached only by a value outside the enumeration.
  return "inactive";
}

void UIApplication::Impl::setState(UIApplicationState s) {
  std::lock_guard lock(mutex);
  state = s;
}

UIApplicationState UIApplication::Impl::currentState() const {
  std::lock_guard lock(mutex);
  return state;
}

// The state changes first, so a delegate that asks for it in the callback already reads Active.
void UIApplication::Impl::becomeActive() {
  setState(UIApplicationState::Active);
  tell([this](UIApplicationDelegate& d) { d.applicationDidBecomeActive(app); },
       UIApplicationDidBecomeActiveNotification);
}

// Here the delegate is told first and still reads Background. The state then stops at Inactive,
// and becomeActive must follow to finish the way back.
void UIApplication::Impl::enterForeground() {
  tell([this](UIApplicationDelegate& d) { d.applicationWillEnterForeground(app); },
       UIApplicationWillEnterForegroundNotification);
  setState(UIApplicationState::Inactive);
}

UIApplication::UIApplication() : impl_(std::make_unique<Impl>(*this)) {}
// Defined here, where Impl is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
UIApplication::~UIApplication() = default;

// Created on first use under the lock, so two threads asking at once get the same object. The
// constructor runs with the lock held and must not call back into this function.
Ref<UIApplication> UIApplication::sharedApplication() {
  std::lock_guard lock(shared().mutex);
  if (!shared().application) shared().application = std::make_shared<UIApplication>();
  return shared().application;
}

void UIApplication::resetSharedApplication() {
  Ref<UIApplication> leaving;  // let go of after the lock, in case its teardown needs it
  // Locals are destroyed in reverse order, so being declared after leaving makes this lock open
  // before the application is released.
  std::lock_guard lock(shared().mutex);
  leaving = std::move(shared().application);
}

Ref<UIApplicationDelegate> UIApplication::delegate() const {
  return impl_->currentDelegate();
}

UIApplicationState UIApplication::applicationState() const {
  return impl_->currentState();
}

// The copy is made while the lock is held, so a reader on another thread never sees the options
// half written by launch.
NSLaunchOptions UIApplication::launchOptions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->launchOptions;
}

// False means either that the application was launched before or that no delegate could be made.
// On success the delegate hears of the finished launch while Inactive, observers hear next, and
// only then does the application become active.
bool UIApplication::launch(const std::string& delegateClassName, const NSLaunchOptions& options) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->launched) return false;
  }
  // Made before anything is changed and outside the lock, so an unknown name leaves the
  // application unlaunched.
  auto d = UIApplicationDelegateRegistry::make(delegateClassName);
  if (!d) return false;
  Ref<UILocalNotification> from;
  if (auto it = options.find(UIApplicationLaunchOptionsLocalNotificationKey); it != options.end())
    from = std::dynamic_pointer_cast<UILocalNotification>(it->second);
  bool tookDelivered = false;
  {
    // Set in one locked step, so other threads see the delegate, options and state change
    // together.
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = d;
    impl_->delegateClass = delegateClassName;
    impl_->launchOptions = options;
    impl_->launched = true;
    impl_->state = UIApplicationState::Inactive;
    // Launching from a delivered notification takes it off the list, as opening it would.
    tookDelivered = std::erase_if(impl_->record.delivered, [&](const auto& entry) {
                      return from && entry.second == from;
                    }) > 0;
  }
  impl_->scheduler->armWaiting(NSDate::nowSince1970());
  if (tookDelivered) impl_->save();
  // Called directly, since this callback also takes the options and its result is not used.
  d->applicationdidFinishLaunchingWithOptions(*this, options);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidFinishLaunchingNotification, self<UIApplication>());
  impl_->becomeActive();
  return true;
}

void UIApplication::terminate() {
  MAIN_THREAD_ONLY();
  // An app ends once, however many of its ends come at a time (its window closed and its
  // browser ended with it).
  if (std::exchange(impl_->terminated, true)) return;
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillTerminate(*this); },
              UIApplicationWillTerminateNotification);
  impl_->save();
  if (!synchronizeDevice()) NSLog("device.json was not saved before the end");
  RunLoop::main().stop();
}

// From Active the delegate hears two steps, resign and background; from Inactive it hears only the
// second, as the first was already taken. Does nothing before launch or when already in the
// background.
void UIApplication::deviceHome() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state == UIApplicationState::Background) return;
  }
  // The state changes before each step is told, so what is presented while resigning (queued
  // notifications, say) already finds the application no longer active.
  if (applicationState() == UIApplicationState::Active) {
    impl_->setState(UIApplicationState::Inactive);
    impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillResignActive(*this); },
                UIApplicationWillResignActiveNotification);
  }
  impl_->setState(UIApplicationState::Background);
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationDidEnterBackground(*this); },
              UIApplicationDidEnterBackgroundNotification);
}

// Only leaves Background, passing through Inactive to Active, so the delegate hears
// will-enter-foreground before did-become-active.
void UIApplication::deviceReopen() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Background) return;
  }
  impl_->enterForeground();
  impl_->becomeActive();
}

void UIApplication::deviceResignActive() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Active) return;
  }
  impl_->setState(UIApplicationState::Inactive);
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillResignActive(*this); },
              UIApplicationWillResignActiveNotification);
}

// Takes Inactive only: an application in the background has to come back through deviceReopen, or
// it would turn active without will-enter-foreground.
void UIApplication::deviceBecomeActive() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Inactive) return;
  }
  impl_->becomeActive();
}

// The state is neither checked nor changed.
void UIApplication::deviceMemoryWarning() {
  MAIN_THREAD_ONLY();
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationDidReceiveMemoryWarning(*this); },
              UIApplicationDidReceiveMemoryWarningNotification);
}

// Has to be called before UIApplicationMain, which takes its copy once, just before launching.
void UIApplicationSetLaunchOptions(NSLaunchOptions options) {
  std::lock_guard lock(shared().mutex);
  shared().launchOptions = std::move(options);
}

int UIApplicationMain(int /*argc*/, char** /*argv*/, const char* /*principalClassName*/,
                      const char* delegateClassName) {
  // A std::string must not be built from a null pointer, so null becomes an empty name and goes
  // through the same lookup.
  std::string name = delegateClassName ? delegateClassName : "";
  NSLaunchOptions options;
  {
    // The block ends before launching because sharedApplication() takes this same mutex, and
    // holding it there would deadlock.
    std::lock_guard lock(shared().mutex);
    options = shared().launchOptions;
  }
  // On failure the run loop is never entered and the exit status is 1.
  if (!UIApplication::sharedApplication()->launch(name, options)) {
    NSLog("Unable to instantiate the application delegate: no class named %@", name);
    return 1;
  }
  RunLoop::main().run();
  return 0;
}
