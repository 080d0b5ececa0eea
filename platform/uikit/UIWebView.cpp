#include "platform/uikit/UIWebView.h"

namespace {
std::mutex factoryMutex;
UIWebView::Factory& factorySlot() {
  static UIWebView::Factory factory;
  return factory;
}
}  // namespace

void UIWebView::setFactory(Factory factory) {
  std::lock_guard lock(factoryMutex);
  factorySlot() = std::move(factory);
}

Ref<UIWebView> UIWebView::make(CGRect frame) {
  Factory factory;
  {
    std::lock_guard lock(factoryMutex);
    factory = factorySlot();
  }
  if (!factory) return nullptr;
  auto view = factory(frame);
  if (view) view->setFrame(frame);
  return view;
}
