/*
 * Keeps one mutex-guarded list of observer entries and delivers each post on the posting thread. A
 * post copies the matching entries' shared pointers under the lock, then calls the handlers
 * without it, in the order they were added. Removal flags an entry as well as erasing it, because
 * a post under way may still hold it.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

void NSNotificationCenter::addObserver(const void* owner, std::string name, Handler handler,
                                       const NSObject* sender) {
  std::lock_guard lock(mutex_);
  entries_.push_back(
      std::make_shared<Entry>(Entry{owner, std::move(name), sender, std::move(handler)}));
}

void NSNotificationCenter::removeObserver(const void* owner) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_)
    if (e->owner == owner) e->removed = true;
  std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void NSNotificationCenter::removeObserver(const void* owner, const std::string& name) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_)
    if (e->owner == owner && e->name == name) e->removed = true;
  std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void NSNotificationCenter::postNotificationName(const std::string& name, Ref<NSObject> object) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
      if (e->name == name && (!e->sender || e->sender == object.get())) matching.push_back(e);
  }
  // Taking over the object empties the parameter, so the sender comparison above has to come
  // first.
  NSNotification notification{name, std::move(object)};
  for (auto& e : matching) {
    {
      std::lock_guard lock(mutex_);
      // Read afresh before each call: if the first handler removes the second observer, the second
      // is skipped although it was already copied.
      if (e->removed) continue;
    }
    e->handler(notification);
  }
}

std::size_t NSNotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void NSNotificationCenter::removeAllObservers() {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) e->removed = true;
  entries_.clear();
}
