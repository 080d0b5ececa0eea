/*
 * Loads the root controller's view once the window has both a root and visibility, whichever comes
 * first. Which window is key is held by the shared application, not here.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/uikit/UIApplication.h"

void UIWindow::setRootViewController(Ref<UIViewController> controller) {
  root_ = std::move(controller);
  if (visible_) showRoot();
}

void UIWindow::makeKeyAndVisible() {
  UIApplication::sharedApplication()->setKeyWindow(self<UIWindow>());
  // A repeated call still makes the window key, but does not show the root again.
  if (visible_) return;
  visible_ = true;
  showRoot();
}

bool UIWindow::isKeyWindow() const {
  return UIApplication::sharedApplication()->keyWindow().get() == this;
}

long UIWindow::supportedInterfaceOrientations() {
  return UIApplication::sharedApplication()->supportedInterfaceOrientationsForWindow(this);
}

Ref<UIWindow> UIWindow::keyWindow() {
  return UIApplication::sharedApplication()->keyWindow();
}

void UIWindow::showRoot() {
  if (!root_) return;
  // Read before loading changes it: a controller whose view is already loaded keeps its frame and
  // gets no viewWillAppear.
  bool first = !root_->isViewLoaded();
  if (first) root_->setViewFrame(bounds());
  root_->loadViewIfNeeded();
  if (first) root_->viewWillAppear(false);
}
