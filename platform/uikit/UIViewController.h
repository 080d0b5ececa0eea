#pragma once
// A view controller: its view loads once, on first demand (when a window shows it). Presenting
// another controller keeps it alive until it is dismissed.
#include <functional>

#include "platform/foundation/NSObject.h"
#include "platform/uikit/CGGeometry.h"

enum UIInterfaceOrientation {
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeRight = 3,
  UIInterfaceOrientationLandscapeLeft = 4,
};

class UIViewController : public NSObject {
 public:
  UIViewController() = default;

  // Loads the view when it has not loaded yet (viewDidLoad runs once).
  void loadViewIfNeeded();
  bool isViewLoaded() const { return viewLoaded_; }
  CGRect viewFrame() const { return frame_; }
  void setViewFrame(CGRect frame) { frame_ = frame; }

  virtual void viewDidLoad() {}
  virtual void viewDidUnload() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void didReceiveMemoryWarning() {}
  virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
    return orientation == UIInterfaceOrientationPortrait;
  }

  // Modal presentation: the presented controller is kept by its presenter while on screen.
  virtual void presentViewControlleranimatedcompletion(Ref<UIViewController> controller,
                                                       bool animated,
                                                       std::function<void()> completion);
  virtual void dismissViewControllerAnimatedcompletion(bool animated,
                                                       std::function<void()> completion);
  const Ref<UIViewController>& presentedViewController() const { return presented_; }
  UIViewController* presentingViewController() const { return presenting_; }
  // Called when this controller is put on screen over another; subclasses show themselves.
  virtual void didPresent(bool /*animated*/) {}
  virtual void didDismiss(bool /*animated*/) {}

 private:
  bool viewLoaded_ = false;
  CGRect frame_{};
  Ref<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;  // not owned: the presenter outlives what it presents
};
