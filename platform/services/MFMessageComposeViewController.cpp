#include "platform/services/MFMessageComposeViewController.h"

#include "platform/foundation/NSLog.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/UIApplication.h"

bool MFMessageComposeViewController::canSendText() {
  return UIApplication::sharedApplication()->deviceSettings().canSendText;
}

void MFMessageComposeViewController::didPresent(bool animated) {
  presentedAnimated_ = animated;
  dismissedAnimated_.reset();
  nlohmann::json fields = {
      {"body", body_.value_or(std::string())},
      {"recipients", recipients_.value_or(std::vector<std::string>())},
  };
  // Weak: while the composer is on screen its presenter holds it, and an answer that comes after
  // it went away has nothing to tell.
  WeakRef<MFMessageComposeViewController> weak = self<MFMessageComposeViewController>();
  presentation_ =
      Presenting::present("composer", std::move(fields), [weak](const nlohmann::json& answer) {
        auto composer = weak.lock();
        if (!composer) return;
        auto result = answer.is_object() ? answer.find("result") : answer.end();
        if (!answer.is_object() || result == answer.end() || !result->is_number_integer()) {
          // The answer has been taken, so the composer must still close: as if cancelled.
          NSLog("composer answer names no result: %@",
                answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          composer->finish(MessageComposeResultCancelled);
          return;
        }
        composer->finish(static_cast<MessageComposeResult>(result->get<long>()));
      });
}

void MFMessageComposeViewController::didDismiss(bool animated) {
  dismissedAnimated_ = animated;
  std::uint64_t shown = presentation_;
  presentation_ = 0;
  // Taken away before the person finished: the screen loses it without an outcome.
  if (shown && Presenting::isWaiting(shown)) Presenting::dismiss(shown);
}

void MFMessageComposeViewController::finish(MessageComposeResult result) {
  auto keep = self<MFMessageComposeViewController>();  // the delegate's dismissal lets go of it
  if (auto delegate = delegate_.lock()) {
    delegate->messageComposeViewControllerdidFinishWithResult(*this, result);
  } else {
    // Nobody would ever close it: it closes itself.
    dismissViewControllerAnimatedcompletion(true, nullptr);
  }
}
