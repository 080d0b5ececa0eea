#pragma once
// Broadcasts by name, posted synchronously: every matching observer has run when post returns.
// Observers are keyed by an owner pointer (usually `this`), so an object removes all of its own
// observations at once; removal during a broadcast takes effect for the observers not yet called.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

struct NSNotification {
  std::string name;
  Ref<NSObject> object;
};

class NSNotificationCenter {
 public:
  using Handler = std::function<void(const NSNotification&)>;

  static NSNotificationCenter& defaultCenter();

  // sender: only broadcasts whose object is this one (none: any object).
  void addObserver(const void* owner, std::string name, Handler handler,
                   const NSObject* sender = nullptr);
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name);
  void postNotificationName(const std::string& name, Ref<NSObject> object = nullptr);
  std::size_t observerCount() const;
  void removeAllObservers();  // a fresh start between tests

 private:
  struct Entry {
    const void* owner;
    std::string name;
    const NSObject* sender;
    Handler handler;
    bool removed = false;
  };
  mutable std::recursive_mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

// The broadcast names that the platform posts.
inline const std::string UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline const std::string UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline const std::string UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline const std::string UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline const std::string UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline const std::string UIApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline const std::string UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
// Posted (no object, on the removing thread) when a URL cache removed one or all responses.
inline const std::string NSURLCacheDidRemoveCachedResponsesNotification =
    "NSURLCacheDidRemoveCachedResponsesNotification";
