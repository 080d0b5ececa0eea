// The key window and the interface's orientation: what the delegate, the bundle, the window and
// its root controller allow, and the turn of the device that the interface follows.
#include <map>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/uikit/UIApplicationImpl.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Bits 1, 3 and 4, which make 26; bit 2, upside down, stays clear.
constexpr long kDefaultOrientations = 2 | 8 | 16;  // all but upside down

// The Info.plist list of orientation names as a mask (bit n for orientation n).
long orientationsDeclaredByBundle() {
  static const std::map<std::string, UIInterfaceOrientation> names = {
      {"UIInterfaceOrientationPortrait", UIInterfaceOrientationPortrait},
      {"UIInterfaceOrientationPortraitUpsideDown", UIInterfaceOrientationPortraitUpsideDown},
      {"UIInterfaceOrientationLandscapeRight", UIInterfaceOrientationLandscapeRight},
      {"UIInterfaceOrientationLandscapeLeft", UIInterfaceOrientationLandscapeLeft},
  };
  auto declared =
      NSBundle::mainBundle()->objectForInfoDictionaryKey("UISupportedInterfaceOrientations");
  // Entries that are not strings or not known names are skipped. If nothing usable remains, the
  // mask is still 0 and the default replaces it, so an empty or misspelt list doesn't forbid every
  // orientation.
  long mask = 0;
  if (declared.is_array())
    for (const auto& name : declared)
      if (auto it = name.is_string() ? names.find(name.get<std::string>()) : names.end();
          it != names.end())
        mask |= 1L << it->second;
  return mask ? mask : kDefaultOrientations;
}

}  // namespace

// Without a key window or a root controller nothing is allowed. The local strong reference keeps
// the window alive while the delegate and the controller are asked.
bool UIApplication::Impl::allows(UIInterfaceOrientation o) const {
  auto window = app.keyWindow();
  if (!window || !(app.supportedInterfaceOrientationsForWindow(window.get()) & (1L << o)))
    return false;
  auto root = window->rootViewController();
  return root && root->shouldAutorotateToInterfaceOrientation(o);
}

// Held weakly: the result is null once the window is gone, even if nobody cleared it.
Ref<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->keyWindow.lock();
}

void UIApplication::setKeyWindow(const Ref<UIWindow>& window) {
  MAIN_THREAD_ONLY();
  std::lock_guard lock(impl_->mutex);
  impl_->keyWindow = window;
}

long UIApplication::supportedInterfaceOrientationsForWindow(UIWindow* window) const {
  if (auto d = impl_->currentDelegate()) {
    long answer = d->applicationsupportedInterfaceOrientationsForWindow(
        const_cast<UIApplication&>(*this), window);
    // -1 has to be caught before the value is used as a mask, where all its bits would be set and
    // allow everything. An answer of 0 is accepted and allows nothing.
    if (answer != -1) return answer;
  }
  return orientationsDeclaredByBundle();
}

bool UIApplication::deviceRotate(UIInterfaceOrientation orientation) {
  MAIN_THREAD_ONLY();
  // Asked before the lock is taken, because allows() locks the same mutex through keyWindow() and
  // calls out to the delegate. A refused turn leaves the orientation unchanged.
  if (!impl_->allows(orientation)) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->orientation = orientation;
  return true;
}

UIInterfaceOrientation UIApplication::statusBarOrientation() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->orientation;
}

// Tries the four orientations without turning anything; the result keeps the order of this loop
// and is empty when there is no key window.
std::vector<UIInterfaceOrientation> UIApplication::allowedInterfaceOrientations() {
  MAIN_THREAD_ONLY();
  std::vector<UIInterfaceOrientation> out;
  for (auto o : {UIInterfaceOrientationPortrait, UIInterfaceOrientationPortraitUpsideDown,
                 UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationLandscapeRight})
    if (impl_->allows(o)) out.push_back(o);
  return out;
}
