// The page's alerts, confirms and prompts: handed to the listener with an answer that goes out
// once, and never held for a page that is being left.
#include "host/chromium/ChromiumBrowser.h"

void ChromiumBrowser::onDialogOpening(const Event& e) {
  openDialog(e.params, e.sessionId);
}

void ChromiumBrowser::onDialogClosed(const Event& e) {
  if (auto l = listener()) l->dialogClosed(e.sessionId);
}

void ChromiumBrowser::openDialog(const nlohmann::json& dialog, const std::string& sessionId) {
  // The page stays paused until the dialog is answered: the answer goes out at most once, and not
  // after the browser has gone.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Listener::DialogAnswer answer = [weak = weak_from_this(), sessionId, answered](
                                      bool accept, const std::string& promptText) {
    if (answered->exchange(true)) return;
    auto self = weak.lock();
    if (!self || !self->isRunning()) return;
    nlohmann::json params = {{"accept", accept}};
    if (accept) params["promptText"] = promptText;
    self->pipe_->send("Page.handleJavaScriptDialog", std::move(params), sessionId);
  };
  auto l = listener();
  // Leaving a page is never held up by asking.
  if (!l || dialog.value("type", std::string()) == "beforeunload") {
    answer(true, dialog.value("defaultPrompt", std::string()));
    return;
  }
  l->dialogOpened(dialog, sessionId, std::move(answer));
}
