#pragma once
// A modal alert with a title, a message and buttons. show() puts it on screen through the
// presenter (kind "alert"); the person's answer {"button": n} reaches the delegate. While it is
// on screen the alert keeps itself alive, so its maker need not hold it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void alertViewclickedButtonAtIndex(UIAlertView& /*alertView*/, long /*buttonIndex*/) {}
  virtual void alertViewdidDismissWithButtonIndex(UIAlertView& /*alertView*/,
                                                  long /*buttonIndex*/) {}
};

class UIAlertView : public NSObject {
 public:
  // The cancel button, when given, is button 0; the other buttons follow in order.
  UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles);

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIAlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
  // -1 when there is no cancel button.
  long cancelButtonIndex() const { return cancelButtonIndex_; }
  long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
  std::string buttonTitleAtIndex(long index) const;
  long addButtonWithTitle(std::string title);
  long tag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }
  bool isVisible() const { return presentation_ != 0; }

  void show();
  // Takes the alert off screen as if the button had been tapped (the delegate hears of it).
  void dismissWithClickedButtonIndexanimated(long buttonIndex, bool animated);

 private:
  void clicked(long buttonIndex);

  std::string title_;
  std::string message_;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  long cancelButtonIndex_ = -1;
  long tag_ = 0;
  std::uint64_t presentation_ = 0;
};
