// The page's events: its loads, navigations, dialogs, and the end of its web process.
#include <cstring>

#include "host/webkit/Guarded.h"
#include "host/webkit/ProxyForward.h"
#include "host/webkit/WebKitEngine.h"
#include "platform/foundation/NSLog.h"

namespace {

WebKitEngine* engineOf(gpointer data) {
  return static_cast<WebKitEngine*>(data);
}

// Texts the page chose (a dialog's message, a URL) are bounded before they go anywhere.
constexpr std::size_t kMaxText = 64 * 1024;
constexpr std::size_t kMaxURL = 2u << 20;

std::string bounded(const char* text, std::size_t limit) {
  if (!text) return {};
  std::string value(text, strnlen(text, limit));
  return value;
}

}  // namespace

void WebKitEngine::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = engineOf(data);
  auto listener = self->listener();
  std::string url = bounded(webkit_web_view_get_uri(view), kMaxURL);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loading_ = true;
      self->failed_ = false;
      if (listener) listener->loadStarted(url);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      ++self->generation_;
      self->previousToken_ = std::move(self->documentToken_);
      self->documentToken_.clear();
      if (listener) listener->documentCommitted(url, false);
      break;
    case WEBKIT_LOAD_FINISHED:
      self->loading_ = false;
      if (!self->failed_ && listener) listener->loadFinished();
      break;
  }
}

// The engine's own error page is never shown: the failure goes to the listener and the old page
// stays, as a phone's web view keeps it.
gboolean WebKitEngine::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer data) {
  auto* self = engineOf(data);
  self->failed_ = true;
  // A load the policy stopped, or one replaced by the next, is no failure of the page's.
  if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
    return TRUE;
  if (auto listener = self->listener())
    listener->loadFailed(bounded(uri, kMaxURL),
                         error && error->message ? bounded(error->message, kMaxText) : "failed");
  return TRUE;
}

gboolean WebKitEngine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = engineOf(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return self->unreachable(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  Navigation asked;
  auto* request = webkit_navigation_action_get_request(action);
  asked.url = bounded(request ? webkit_uri_request_get_uri(request) : nullptr, kMaxURL);
  asked.isRedirect = webkit_navigation_action_is_redirect(action);
  asked.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  asked.userGesture = webkit_navigation_action_is_user_gesture(action);
  auto listener = self->listener();
  if (!listener) {
    if (asked.newWindow) webkit_policy_decision_ignore(decision);
    return asked.newWindow;
  }
  // Decided once, possibly later: the decision is held until then. A new window is never
  // opened here whatever the answer: the listener opens what it allows elsewhere.
  auto held = GObjectRef<WebKitPolicyDecision>::share(decision);
  auto once = std::make_shared<bool>(false);
  bool newWindow = asked.newWindow;
  listener->navigationRequested(asked, [held, once, newWindow](bool allow) {
    if (std::exchange(*once, true)) return;
    if (allow && !newWindow)
      webkit_policy_decision_use(held.get());
    else
      webkit_policy_decision_ignore(held.get());
  });
  return TRUE;
}

gboolean WebKitEngine::onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                      gpointer data) {
  auto* self = engineOf(data);
  Dialog shown;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      shown.type = "alert";
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      shown.type = "confirm";
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      shown.type = "prompt";
      shown.defaultPrompt = bounded(webkit_script_dialog_prompt_get_default_text(dialog), kMaxText);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      shown.type = "beforeunload";
      break;
  }
  shown.message = bounded(webkit_script_dialog_get_message(dialog), kMaxText);
  shown.url = bounded(webkit_web_view_get_uri(view), kMaxURL);
  auto listener = self->listener();
  if (!listener) return FALSE;
  webkit_script_dialog_ref(dialog);
  std::uint64_t id = ++self->nextDialog_;
  self->dialogs_[id] = std::shared_ptr<WebKitScriptDialog>(dialog, webkit_script_dialog_unref);
  std::weak_ptr<WebKitEngine> weak = self->weak_from_this();
  // An answer given at once is WebKit's as the signal returns; one given later closes the
  // dialog itself.
  self->dialogInSignal_ = id;
  guarded("a dialog", [&] {
    listener->dialogOpened(shown, [weak, id](bool accept, const std::string& text) {
      if (auto engine = weak.lock()) engine->answerDialog(id, accept, text);
    });
  });
  self->dialogInSignal_ = 0;
  return TRUE;
}

void WebKitEngine::answerDialog(std::uint64_t id, bool accept, const std::string& text) {
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return;  // answered already, or the page went
  auto dialog = std::move(it->second);
  dialogs_.erase(it);
  auto type = webkit_script_dialog_get_dialog_type(dialog.get());
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    // A refused prompt answers null: the text set is none.
    if (accept)
      webkit_script_dialog_prompt_set_text(dialog.get(), text.substr(0, kMaxText).c_str());
  } else if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    webkit_script_dialog_confirm_set_confirmed(dialog.get(), accept);
  }
  if (id != dialogInSignal_) webkit_script_dialog_close(dialog.get());
}

void WebKitEngine::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer data) {
  auto* self = engineOf(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT              ? "memory"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && self->hung_ ? "hung"
                                                                                    : "crashed";
  self->webProcessGone(why);
}

void WebKitEngine::webProcessGone(const std::string& why) {
  hung_ = false;
  loading_ = false;
  // Dialogs of the dead page have nobody to answer.
  dialogs_.clear();
  ++generation_;
  documentToken_.clear();
  ++restarts_;
  NSLog("webkit: the page's web process is gone (%@): reloading the start page", why);
  if (auto listener = this->listener()) listener->webProcessGone(why);
  if (view_ && !startURL_.empty()) webkit_web_view_load_uri(view_, startURL_.c_str());
}

// The proxy's own 502 for a server it could not reach is the top load's failure: reported, and
// not shown (the old page stays).
gboolean WebKitEngine::unreachable(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  auto* response = webkit_response_policy_decision_get_response(decision);
  auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* why =
      headers ? soup_message_headers_get_one(headers, ProxyForward::kUnreachable) : nullptr;
  if (!why || webkit_uri_response_get_status_code(response) != SOUP_STATUS_BAD_GATEWAY)
    return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  if (auto listener = this->listener())
    listener->loadFailed(bounded(webkit_uri_response_get_uri(response), kMaxURL),
                         "unreachable: " + bounded(why, kMaxText));
  return TRUE;
}

// One page: a window the page opens is the listener's to open elsewhere, never one here.
GtkWidget* WebKitEngine::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  guarded("a new window", [&] {
    auto listener = engineOf(data)->listener();
    if (!listener) return;
    Navigation asked;
    auto* request = webkit_navigation_action_get_request(action);
    asked.url = bounded(request ? webkit_uri_request_get_uri(request) : nullptr, kMaxURL);
    asked.newWindow = true;
    asked.userGesture = webkit_navigation_action_is_user_gesture(action);
    listener->navigationRequested(asked, [](bool) {});
  });
  return nullptr;
}

// The proxy asks for this run's credentials when a request came without them.
gboolean WebKitEngine::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                      gpointer data) {
  auto* self = engineOf(data);
  if (!webkit_authentication_request_is_for_proxy(request) || !self->proxy_) return FALSE;
  if (webkit_authentication_request_get_port(request) != self->proxy_->port()) return FALSE;
  auto* credential =
      webkit_credential_new(self->proxy_->user().c_str(), self->proxy_->secret().c_str(),
                            WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

// A new URL without a load: the same document moved (history.pushState, a fragment).
void WebKitEngine::onURIChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = engineOf(data);
  if (self->loading_ || !self->view_) return;
  if (auto listener = self->listener())
    listener->documentCommitted(bounded(webkit_web_view_get_uri(self->view_), kMaxURL), true);
}
