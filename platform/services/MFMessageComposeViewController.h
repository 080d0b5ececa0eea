#pragma once
// The system's text-message composer. It is presented modally over another controller, filled in
// with a body and recipients; on screen it is a "composer" presentation, and the person's
// outcome ({"result": n}) goes to the message-compose delegate, which dismisses it. Whether the
// device can send text messages at all is a device setting (canSendText).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.h"

// Values outside these three may reach the delegate too.
enum MessageComposeResult : long {
  MessageComposeResultCancelled = 0,
  MessageComposeResultSent = 1,
  MessageComposeResultFailed = 2,
};

class MFMessageComposeViewController;

class MFMessageComposeViewControllerDelegate {
 public:
  virtual ~MFMessageComposeViewControllerDelegate() = default;
  // The composer stays on screen until it is dismissed.
  virtual void messageComposeViewControllerdidFinishWithResult(
      MFMessageComposeViewController& controller, MessageComposeResult result) = 0;
};

class MFMessageComposeViewController : public UIViewController {
 public:
  MFMessageComposeViewController() = default;

  // The device's setting; a composer should not be shown on a device that answers NO.
  static bool canSendText();

  std::shared_ptr<MFMessageComposeViewControllerDelegate> messageComposeDelegate() const {
    return delegate_.lock();
  }
  void setMessageComposeDelegate(std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // None until set: the person fills them in.
  const std::optional<std::vector<std::string>>& recipients() const { return recipients_; }
  void setRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
  const std::optional<std::string>& body() const { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }

  // Whether the composer's last presentation was animated; none while it has not been shown.
  std::optional<bool> presentedAnimated() const { return presentedAnimated_; }
  // Whether the composer's last dismissal was animated; none while it has not been dismissed.
  std::optional<bool> dismissedAnimated() const { return dismissedAnimated_; }

  void didPresent(bool animated) override;
  void didDismiss(bool animated) override;

 private:
  void finish(MessageComposeResult result);

  std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate_;
  std::optional<std::vector<std::string>> recipients_;
  std::optional<std::string> body_;
  std::optional<bool> presentedAnimated_;
  std::optional<bool> dismissedAnimated_;
  std::uint64_t presentation_ = 0;
};
