#include "host/chromium/DevToolsRelay.h"

#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/BoundedJSON.h"

namespace {

using nlohmann::json;

// The protocol's own error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kServerError = -32000;

// Whole domains that belong to the browser or to the host, and single commands that would undo
// the host's hooks or end the page.
constexpr std::array<std::string_view, 5> kRefusedDomains = {"Target.", "Browser.", "Fetch.",
                                                             "SystemInfo.", "Tethering."};
constexpr std::array<std::string_view, 12> kRefused = {
    "Runtime.removeBinding",
    "Page.close",
    "Page.crash",
    // Frozen or discarded, the page looks hung to the host, which would then restart it.
    "Page.setWebLifecycleState",
    // The host shows each of the page's dialogs as an alert and answers it with the person's
    // choice; a front end's answer would leave that alert waiting for nothing.
    "Page.handleJavaScriptDialog",
    // An entry's address is not in the command, so it cannot be checked as a navigation's is.
    "Page.navigateToHistoryEntry",
    "Page.startScreencast",  // the panel's picture
    "Page.stopScreencast",
    "Page.screencastFrameAck",
    "Network.setRequestInterception",  // the older form of the request hook
    // Beyond inspecting the page: files written where the front-end says, certificates unchecked.
    "Page.setDownloadBehavior",
    "Security.setIgnoreCertificateErrors",
};
// Commands a front-end may send as a matter of course that would change the phone's screen for
// the whole page: answered as done, not sent.
constexpr std::array<std::string_view, 6> kNeutralised = {
    "Emulation.setDeviceMetricsOverride", "Emulation.clearDeviceMetricsOverride",
    "Emulation.setTouchEmulationEnabled", "Emulation.setEmitTouchEventsForMouse",
    "Emulation.setUserAgentOverride",     "Network.setUserAgentOverride",
};

// A navigation through the relay goes to a web page only: the browser's own pages (chrome:,
// devtools:), local files, and addresses that run script or carry a document in themselves
// (javascript:, data:, view-source:) reach past the app's page. The scheme is read strictly,
// letters first and no blanks, since the browser drops blanks and control characters that a
// looser reading would keep.
bool isWebAddress(const json& url) {
  if (!url.is_string()) return false;
  const std::string& text = url.get_ref<const std::string&>();
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme == "http" || scheme == "https";
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view method, bool prefix) {
  for (auto entry : list)
    if (prefix ? method.substr(0, entry.size()) == entry : method == entry) return true;
  return false;
}

std::string text(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

json errorReply(const json& id, int code, const std::string& message) {
  json reply = {{"error", {{"code", code}, {"message", message}}}};
  if (!id.is_null()) reply["id"] = id;
  return reply;
}

}  // namespace

// The way to the front-end, shut when the relay goes: a reply that arrives later finds it shut.
// A send runs without the lock (it may log, and the log reaches the console, which sends to the
// panels); shutting waits for the sends under way.
struct DevToolsRelay::Output {
  std::mutex mutex;  // guards what follows; taken under Session::mutex, never the other way
  std::condition_variable idle;
  std::shared_ptr<const std::function<void(std::string)>> send;  // none once shut
  std::shared_ptr<const std::function<void(std::string)>> ended;
  int sending = 0;

  void operator()(const json& message) { to(send, text(message)); }
  // The session's end, to the transport: once, after its last message.
  void end(std::string reason) {
    std::shared_ptr<const std::function<void(std::string)>> last;
    {
      std::lock_guard lock(mutex);
      last = std::exchange(ended, {});
    }
    if (last && *last) to(last, std::move(reason));
  }
  void to(const std::shared_ptr<const std::function<void(std::string)>>& which, std::string text) {
    std::shared_ptr<const std::function<void(std::string)>> call;
    {
      std::lock_guard lock(mutex);
      if (!send) return;
      call = which;
      ++sending;
    }
    try {
      (*call)(std::move(text));
    } catch (...) {
      done();
      throw;
    }
    done();
  }
  void done() {
    {
      std::lock_guard lock(mutex);
      --sending;
    }
    idle.notify_all();
  }
  void shut() {
    // Let go of after the lock.
    std::shared_ptr<const std::function<void(std::string)>> gone, goneEnd;
    std::unique_lock lock(mutex);
    gone = std::move(send);
    goneEnd = std::move(ended);
    idle.wait(lock, [this] { return sending == 0; });
  }
};

// The front-end's session on the page: none until the browser has made it; what the front-end
// sends before then waits here.
struct DevToolsRelay::Session {
  // Held while what waited is sent, to keep it before what comes after: lock order this one,
  // then Output's, then (in the send) the panel session's and the console's, none of which
  // ever comes back to this one.
  std::mutex mutex;
  std::string id;
  bool ready = false, failed = false, closed = false;
  std::string endedWhy;  // set by end()
  std::uint64_t observer = 0;
  std::vector<std::pair<json, json>> waiting;  // (id, command)
};

DevToolsRelay::DevToolsRelay(std::shared_ptr<ChromiumBrowser> browser,
                             std::function<void(std::string)> toFrontEnd,
                             std::function<void(std::string reason)> ended)
    : browser_(std::move(browser)),
      output_(std::make_shared<Output>()),
      session_(std::make_shared<Session>()) {
  output_->send = std::make_shared<const std::function<void(std::string)>>(std::move(toFrontEnd));
  output_->ended = std::make_shared<const std::function<void(std::string)>>(std::move(ended));
  std::weak_ptr<ChromiumBrowser> weakBrowser = browser_;
  browser_->attachToPage([weakBrowser, output = output_, state = session_](std::string id) {
    auto b = weakBrowser.lock();
    std::vector<std::pair<json, json>> waiting;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed || id.empty() || !b) {
        state->failed = true;
        if (b && !id.empty()) b->detachFromPage(id);
      } else {
        state->id = id;
        state->ready = true;
        state->observer = b->observePage(
            [output](const std::string& method, const json& params) {
              (*output)({{"method", method}, {"params", params}});
            },
            id);
      }
      waiting = std::move(state->waiting);
      state->waiting.clear();
      // Sent in the order they came, before anything that comes after.
      for (auto& [frontEndId, command] : waiting) {
        if (!state->ready) {
          (*output)(errorReply(
              frontEndId, kServerError,
              state->endedWhy.empty() ? "the page cannot be inspected" : state->endedWhy));
          continue;
        }
        b->sendToSession(id, command["method"].get<std::string>(), std::move(command["params"]),
                         replyTo(output, frontEndId));
      }
    }
  });
}

DevToolsRelay::~DevToolsRelay() {
  std::string id;
  std::uint64_t observer = 0;
  {
    std::lock_guard lock(session_->mutex);
    session_->closed = true;
    id = std::exchange(session_->id, {});
    observer = session_->observer;
  }
  if (observer) browser_->stopObservingPage(observer);
  if (!id.empty()) browser_->detachFromPage(id);
  output_->shut();
}

void DevToolsRelay::end(const std::string& reason) {
  std::uint64_t observer = 0;
  std::vector<std::pair<json, json>> waiting;
  {
    std::lock_guard lock(session_->mutex);
    if (session_->closed) return;
    // An attach still under way finds the relay closed and lets its session go.
    session_->closed = session_->failed = true;
    session_->ready = false;
    session_->endedWhy = reason;
    session_->id.clear();  // the gone browser's: nothing to detach in the one up now
    observer = std::exchange(session_->observer, 0);
    waiting = std::exchange(session_->waiting, {});
  }
  if (observer) browser_->stopObservingPage(observer);
  for (auto& entry : waiting) (*output_)(errorReply(entry.first, kServerError, reason));
  (*output_)({{"method", "Inspector.detached"}, {"params", {{"reason", reason}}}});
  output_->end(reason);
}

void DevToolsRelay::silence() {
  output_->shut();
}

void DevToolsRelay::fromFrontEnd(const std::string& message) {
  auto& out = *output_;
  if (message.size() > kMaxMessageBytes)
    return out(errorReply(nullptr, kInvalidRequest, "message too large"));
  auto command = ns::parseJSON(message);
  if (command.is_discarded() || !command.is_object())
    return out(errorReply(nullptr, kParseError, "Message must be a valid JSON object"));
  auto id = command.find("id");
  if (id == command.end() || !id->is_number_integer())
    return out(errorReply(nullptr, kInvalidRequest, "Message must have an integer id"));
  const json frontEndId = *id;
  auto method = command.find("method");
  if (method == command.end() || !method->is_string())
    return out(errorReply(frontEndId, kInvalidRequest, "Message must have a string method"));
  const std::string name = method->get<std::string>();
  auto params = command.find("params");
  if (params != command.end() && !params->is_object())
    return out(errorReply(frontEndId, kInvalidRequest, "params must be an object"));
  if (command.contains("sessionId"))
    return out(errorReply(frontEndId, kServerError, "only the page's own session is relayed"));
  if (listed(kRefusedDomains, name, true) || listed(kRefused, name, false))
    return out(errorReply(frontEndId, kServerError, name + " is not available through the relay"));
  if (name == "Page.navigate" &&
      !isWebAddress(params != command.end() ? params->value("url", json()) : json()))
    return out(errorReply(frontEndId, kServerError,
                          "only http and https addresses are opened through the relay"));
  if (listed(kNeutralised, name, false))
    return out({{"id", frontEndId}, {"result", json::object()}});
  if (!browser_->isRunning())
    return out(errorReply(frontEndId, kServerError, "the browser has closed"));
  json forwarded = {{"method", name},
                    {"params", params != command.end() ? *params : json::object()}};
  std::lock_guard lock(session_->mutex);
  if (session_->failed)
    return out(errorReply(
        frontEndId, kServerError,
        session_->endedWhy.empty() ? "the page cannot be inspected" : session_->endedWhy));
  if (!session_->ready) {
    session_->waiting.emplace_back(frontEndId, std::move(forwarded));
    return;
  }
  browser_->sendToSession(session_->id, name, std::move(forwarded["params"]),
                          replyTo(output_, frontEndId));
}

DevToolsConnection::ReplyHandler DevToolsRelay::replyTo(std::shared_ptr<Output> output,
                                                        json frontEndId) {
  return [output = std::move(output),
          frontEndId = std::move(frontEndId)](DevToolsConnection::Result r) {
    if (r.ok)
      (*output)({{"id", frontEndId}, {"result", std::move(r.result)}});
    else
      (*output)(errorReply(frontEndId, kServerError, r.message));
  };
}
