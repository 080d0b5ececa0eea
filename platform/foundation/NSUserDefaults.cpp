/*
 * Holds preferences as one JSON object in memory and writes it to a property list file some time
 * after a change. Setters edit the object under a lock and then call changed(), which schedules a
 * single save for a burst of edits; going to the background, termination, synchronize() and
 * destruction save directly. The typed getters convert a copy obtained from objectForKey. The
 * standard instance belongs to a path and is replaced when that path changes.
 */
#include "platform/foundation/NSUserDefaults.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;

// Shared separately from its owner so that timers and observers can hold it weakly and do nothing
// once it is gone.
struct NSUserDefaults::Store : std::enable_shared_from_this<Store> {
  explicit Store(std::string file) : path(std::move(file)) {}

  const std::string path;
  mutable std::mutex mutex;  // guards the fields below
  nlohmann::json values = nlohmann::json::object();
  // True while values holds changes that no successful or running save has picked up.
  bool dirty = false;
  bool saveScheduled = false;
  RunLoop::TimePoint saveDue{};
  std::mutex saveMutex;  // one write at a time, so the newest snapshot is the one that stays

  void load();
  void changed();
  bool save();
};

namespace {

std::string asideStamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The stamp is eight digits, T, six digits and Z: 16 characters and a terminator, well within
  // 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Moves an unreadable file out of the way, so that the next save does not destroy what may
// still be recovered by hand; answers the new name, or nothing when it could not be moved.
std::optional<std::string> setAside(const std::string& path) {
  std::string base = path + ".corrupt-" + asideStamp();
  std::string aside = base;
  std::error_code ec;
  // A second file set aside within the same second gets "-1", the next "-2", so no earlier copy is
  // overwritten.
  for (int n = 1; fs::exists(aside, ec); ++n) aside = base + "-" + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

}  // namespace

// Called from the constructor before the store is shared, hence without the lock. A missing file
// is a normal first start and leaves the object empty; a file that parses but whose root is not a
// dictionary is set aside like an unreadable one.
void NSUserDefaults::Store::load() {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto bytes = ns::readFile(path);
  std::optional<nlohmann::json> parsed;
  if (bytes) parsed = PropertyList::parse(*bytes);
  if (parsed && parsed->is_object()) {
    values = std::move(*parsed);
    return;
  }
  auto aside = setAside(path);
  if (aside)
    NSLog("NSUserDefaults: %@ is not a readable property list; set aside as %@; starting empty",
          path, *aside);
  else
    NSLog("NSUserDefaults: %@ is not a readable property list and cannot be moved; starting empty",
          path);
}

// Call without holding the mutex, which is taken here. A change at time t sets the save for t +
// kSaveDelay; one made halfway through that delay returns early and is covered by the same save,
// whose due time does not move.
void NSUserDefaults::Store::changed() {
  auto& loop = RunLoop::main();
  auto now = loop.now();
  {
    std::lock_guard lock(mutex);
    dirty = true;
    // A timer that should have fired by now was dropped (the loop was reset): schedule anew.
    if (saveScheduled && now < saveDue) return;
    saveScheduled = true;
    saveDue = now + kSaveDelay;
  }
  loop.postAfter(kSaveDelay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex);
      // Cleared before saving, so a change that arrives during the write schedules another save.
      self->saveScheduled = false;
    }
    self->save();
  });
}

// Locks saveMutex first and mutex second; keep that order. Only the snapshot is taken under mutex,
// so readers and setters do not wait for the disk.
bool NSUserDefaults::Store::save() {
  std::lock_guard writing(saveMutex);
  nlohmann::json snapshot;
  {
    std::lock_guard lock(mutex);
    if (!dirty) return true;
    snapshot = values;
    dirty = false;
  }
  if (PropertyList::writeFile(path, snapshot)) return true;
  {
    std::lock_guard lock(mutex);
    // Marks the data unsaved again so that a later save retries; no timer is started here.
    dirty = true;
  }
  NSLog("NSUserDefaults: cannot save %@", path);
  return false;
}

NSUserDefaults::NSUserDefaults(std::string path)
    : path_(std::move(path)), store_(std::make_shared<Store>(path_)) {
  store_->load();
  // Saved when the process may end without further notice: a phone's application can be
  // killed in the background, and nothing else writes at termination.
  for (const auto* name :
       {&UIApplicationDidEnterBackgroundNotification, &UIApplicationWillTerminateNotification}) {
    // The store's address is the observer's identity, and the destructor removes the observers by
    // the same address.
    NSNotificationCenter::defaultCenter().addObserver(
        store_.get(), *name, [weak = std::weak_ptr<Store>(store_)](const NSNotification&) {
          if (auto self = weak.lock()) self->save();
        });
  }
}

NSUserDefaults::~NSUserDefaults() {
  NSNotificationCenter::defaultCenter().removeObserver(store_.get());
  store_->save();
}

void NSUserDefaults::setValueforKey(const nlohmann::json& value, const std::string& key) {
  // Null doubles as "no value" in objectForKey, so setting it removes the key.
  if (value.is_null()) {
    removeObjectForKey(key);
    return;
  }
  {
    std::lock_guard lock(store_->mutex);
    auto it = store_->values.find(key);
    // Writing an equal value schedules no save.
    if (it != store_->values.end() && *it == value) return;
    store_->values[key] = value;
  }
  store_->changed();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
  {
    std::lock_guard lock(store_->mutex);
    if (store_->values.erase(key) == 0) return;
  }
  store_->changed();
}

nlohmann::json NSUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->values.find(key);
  return it == store_->values.end() ? nlohmann::json() : *it;
}

// Numbers are turned into text, while booleans, arrays and dictionaries give no string.
std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return ns::describe(value.get<double>());
  return std::nullopt;
}

long long NSUserDefaults::integerForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // is_number_integer is true of unsigned values as well, so this test has to come first.
  if (value.is_number_unsigned()) return static_cast<long long>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Must precede the range tests, because every comparison with NaN is false and the cast would
    // then be undefined.
    if (std::isnan(d)) return 0;
    constexpr auto lo = static_cast<double>(std::numeric_limits<long long>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<long long>::max());
    if (d <= lo) return std::numeric_limits<long long>::min();
    // The largest long long, 2^63 - 1, rounds up to 2^63 as a double, so >= is needed: 2^63 itself
    // does not fit and is clamped. In range, the cast drops the fraction: 2.9 gives 2 and -2.9
    // gives -2.
    if (d >= hi) return std::numeric_limits<long long>::max();
    return static_cast<long long>(d);
  }
  if (value.is_string()) return ns::leadingInteger(value.get_ref<const std::string&>());
  return 0;
}

bool NSUserDefaults::boolForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    auto text = ns::lowercase(value.get_ref<const std::string&>());
    if (text == "yes" || text == "true") return true;
    return ns::leadingInteger(text) != 0;
  }
  return false;
}

nlohmann::json NSUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(store_->mutex);
  return store_->values;
}

// Saves on the calling thread without waiting for the timer; true also when there was nothing to
// write.
bool NSUserDefaults::synchronize() {
  return store_->save();
}

namespace {

struct StandardSlot {
  StandardSlot() {
    // The instance saves and stops observing when the slot goes at exit, so what it uses must
    // be torn down after the slot: statics are destroyed in reverse order of construction.
    NSNotificationCenter::defaultCenter();
    RunLoop::main();
    ns::removeLogSink(0);
  }
  std::mutex mutex;
  Ref<NSUserDefaults> instance;
};

StandardSlot& standardSlot() {
  static StandardSlot slot;
  return slot;
}

std::string standardPath() {
  std::string identifier = NSBundle::mainBundle()->bundleIdentifier();
  // The identifier becomes a file name, so one that is empty, contains a slash, as in "a/b", or
  // begins with a dot is replaced.
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.front() == '.')
    identifier = NSUserDefaults::kFallbackIdentifier;
  return (ns::Environment::deviceFolder() / "Library/Preferences" / (identifier + ".plist"))
      .string();
}

}  // namespace

Ref<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
  auto& slot = standardSlot();
  std::string path = standardPath();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.instance && slot.instance->path() == path) return slot.instance;
  }
  // Read the file outside the lock (loading may log); the first instance stored wins a race.
  auto fresh = std::make_shared<NSUserDefaults>(path);
  Ref<NSUserDefaults> previous;
  Ref<NSUserDefaults> current;
  {
    std::lock_guard lock(slot.mutex);
    // Checked again because another thread may have stored an instance while the file was being
    // read; in that case the fresh one is dropped.
    if (!slot.instance || slot.instance->path() != path) {
      previous = std::move(slot.instance);
      slot.instance = fresh;
    }
    current = slot.instance;
  }
  // Saved after the slot's lock is released, so other callers do not wait for the write.
  if (previous) previous->synchronize();
  return current;
}

void NSUserDefaults::resetStandardUserDefaults() {
  Ref<NSUserDefaults> instance;
  {
    std::lock_guard lock(standardSlot().mutex);
    // Moving out leaves the slot empty, so the next standardUserDefaults call reads the file anew.
    instance = std::move(standardSlot().instance);
  }
  if (instance) instance->synchronize();
}
