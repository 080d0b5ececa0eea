#pragma once
// The app's window. Its root view controller's view loads when the window becomes visible (or
// at once, when the root is set on a window that is already visible), sized to the window.
#include "platform/foundation/NSObject.h"
#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIViewController.h"

class UIWindow : public NSObject {
 public:
  explicit UIWindow(CGRect frame) : frame_(frame) {}

  CGRect frame() const { return frame_; }
  CGRect bounds() const { return CGRectMake(0, 0, frame_.size.width, frame_.size.height); }

  const Ref<UIViewController>& rootViewController() const { return root_; }
  void setRootViewController(Ref<UIViewController> controller);

  // Shows the window, makes it the application's key window and loads its root's view.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isHidden() const { return !visible_; }

  void setAutoresizesSubviews(bool autoresizes) { autoresizesSubviews_ = autoresizes; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }

  // The orientations this window may take: the application's delegate, or the bundle.
  long supportedInterfaceOrientations();

  // The application's key window; none before a window has been made key.
  static Ref<UIWindow> keyWindow();

 private:
  void showRoot();

  CGRect frame_;
  Ref<UIViewController> root_;
  bool visible_ = false;
  bool autoresizesSubviews_ = false;
};
