/*
 * Shows an alert through Presenting and reports its end to the delegate. Both ways off screen, the
 * person's answer and a dismissal from code, end in clicked, which tells the delegate. A non-zero
 * presentation_ means the alert is up: show sets it, and clicked clears it.
 */
#include "platform/uikit/UIAlertView.h"

#include "platform/foundation/NSLog.h"
#include "platform/uikit/Presenter.h"

UIAlertView::UIAlertView(std::string title, std::string message,
                         std::weak_ptr<UIAlertViewDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
  // With a cancel title and the others "Yes" and "Later", "Yes" is button 1; without one it is
  // button 0 and the cancel index stays -1.
  if (cancelButtonTitle) {
    buttons_.push_back(std::move(*cancelButtonTitle));
    cancelButtonIndex_ = 0;
  }
  for (auto& b : otherButtonTitles) buttons_.push_back(std::move(b));
}

std::string UIAlertView::buttonTitleAtIndex(long index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return buttons_[static_cast<std::size_t>(index)];
}

long UIAlertView::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return numberOfButtons() - 1;
}

void UIAlertView::show() {
  if (presentation_) return;
  nlohmann::json fields = {{"title", title_},
                           {"message", message_},
                           {"buttons", buttons_},
                           {"cancelButtonIndex", cancelButtonIndex_}};
  // The handler holds the alert: nothing else need keep it while the person decides.
  auto alert = self<UIAlertView>();
  presentation_ = Presenting::present("alert", std::move(fields), [alert](const nlohmann::json& a) {
    auto button = a.is_object() ? a.find("button") : a.end();
    long index = -1;
    if (a.is_object() && button != a.end() && button->is_number_integer())
      index = button->get<long>();
    if (index < 0 || index >= alert->numberOfButtons()) {
      // An answer that names no button closes the alert as its cancel button would.
      NSLog("alert answer names no button: %@", a.dump());
      // With three buttons, {"button": 5} ends here. An alert without a cancel button passes on
      // -1.
      index = alert->cancelButtonIndex_;
    }
    alert->clicked(index);
  });
}

void UIAlertView::dismissWithClickedButtonIndexanimated(long buttonIndex, bool /*animated*/) {
  if (!presentation_) return;
  auto keep = self<UIAlertView>();  // the presenter's handler lets go of it below
  // Goes first because it drops the waiting handler, so a late answer cannot reach clicked a
  // second time.
  Presenting::dismiss(presentation_);
  clicked(buttonIndex);
}

void UIAlertView::clicked(long buttonIndex) {
  // Cleared before the delegate is told, so a callback may show the alert again.
  presentation_ = 0;
  auto d = delegate_.lock();
  if (!d) return;
  // -1 means no button was chosen, so the delegate hears only of the dismissal.
  if (buttonIndex >= 0) d->alertViewclickedButtonAtIndex(*this, buttonIndex);
  d->alertViewdidDismissWithButtonIndex(*this, buttonIndex);
}
