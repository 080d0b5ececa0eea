/*
 * Loads a controller's view once and links presenter and presented controller both ways, with an
 * owning reference down and a plain pointer back. Dismissing clears both links before didDismiss
 * and the completion run, so either may present again.
 */
#include "platform/uikit/UIViewController.h"

void UIViewController::loadViewIfNeeded() {
  if (viewLoaded_) return;
  // Set before viewDidLoad runs, so a nested call from there returns at once instead of recursing.
  viewLoaded_ = true;
  viewDidLoad();
}

void UIViewController::presentViewControlleranimatedcompletion(Ref<UIViewController> controller,
                                                               bool animated,
                                                               std::function<void()> completion) {
  // One presentation at a time: a refused call does not run its completion.
  if (!controller || presented_) return;
  presented_ = controller;
  controller->presenting_ = this;
  controller->loadViewIfNeeded();
  controller->didPresent(animated);
  if (completion) completion();
}

void UIViewController::dismissViewControllerAnimatedcompletion(bool animated,
                                                               std::function<void()> completion) {
  // Sent to a presented controller, it asks its presenter; sent to a presenter, it dismisses
  // what it presents.
  if (presenting_ && presenting_->presented_.get() == this) {
    presenting_->dismissViewControllerAnimatedcompletion(animated, std::move(completion));
    return;
  }
  if (!presented_) return;
  // This local reference keeps the controller alive through didDismiss.
  Ref<UIViewController> leaving = std::move(presented_);
  presented_.reset();
  leaving->presenting_ = nullptr;
  leaving->didDismiss(animated);
  if (completion) completion();
}
