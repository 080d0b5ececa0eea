// URLs both ways: the app opens one (shown to the person, who takes it elsewhere), and another
// app opens this one with a URL (the delegate's entry, bringing the app to the front first).
#include "platform/foundation/MainThread.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/UIApplicationImpl.h"

bool UIApplication::openURL(Ref<NSURL> url) {
  MAIN_THREAD_ONLY();
  if (!url || url->scheme().empty()) return false;
  Presenting::present("openURL", {{"url", url->absoluteString()}});
  return true;
}

bool UIApplication::deviceOpenURL(Ref<NSURL> url, const std::string& sourceApplication) {
  MAIN_THREAD_ONLY();
  auto d = impl_->currentDelegate();
  if (!d) return false;
  bool fromBackground = applicationState() == UIApplicationState::Background;
  if (fromBackground) impl_->enterForeground();
  bool handled = d->hasOpenURLEntry() ? d->applicationopenURLsourceApplicationannotation(
                                            *this, url, sourceApplication, nullptr)
                                      : d->applicationhandleOpenURL(*this, url);
  if (fromBackground) impl_->becomeActive();
  return handled;
}
