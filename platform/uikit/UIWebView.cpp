/*
 * Makes web views through a replaceable factory and ties scripts to the document they are meant
 * for. An answer runs only while the document identifier still matches, and a bridge script also
 * needs an origin that may call native code.
 */
#include "platform/uikit/UIWebView.h"

#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/NSLog.h"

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
    // Copied under the lock and called after it, so a factory that itself calls make or setFactory
    // does not deadlock.
    factory = factorySlot();
  }
  if (!factory) return nullptr;
  auto view = factory(frame);
  if (view) view->setFrame(frame);
  return view;
}

void UIWebView::evaluateJavaScriptInDocument(const std::string& script, std::uint64_t document) {
  if (document != documentIdentifier()) {
    NSLog("%@", kDroppedAnswerLog);
    return;
  }
  evaluateJavaScriptWithoutWaiting(script);
}

std::string UIWebView::documentOrigin() const {
  auto shown = request();
  return shown && shown->URL() ? AppOrigin::originOf(*shown->URL()) : std::string();
}

bool UIWebView::evaluateJavaScriptInBridgeDocument(const std::string& script) {
  // Taken before the origin is checked, so the script stays bound to the document that was current
  // at that point.
  const std::uint64_t document = documentIdentifier();
  if (!AppOrigin::mayCallBridge(documentOrigin())) return false;
  evaluateJavaScriptInDocument(script, document);
  return true;
}
