#include "host/DevToolsRelay.h"

#include <array>
#include <mutex>
#include <string_view>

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
constexpr std::array<std::string_view, 6> kRefused = {
    "Runtime.removeBinding", "Page.close",          "Page.crash",
    "Page.startScreencast",  "Page.stopScreencast", "Page.screencastFrameAck"};
// Commands a front-end sends as a matter of course (when it starts or closes) that would turn
// off what the host relies on in the shared session, or change the phone's screen: answered as
// done, not sent.
constexpr std::array<std::string_view, 8> kNeutralised = {
    "Runtime.disable",
    "Page.disable",
    "Emulation.setDeviceMetricsOverride",
    "Emulation.clearDeviceMetricsOverride",
    "Emulation.setTouchEmulationEnabled",
    "Emulation.setEmitTouchEventsForMouse",
    "Emulation.setUserAgentOverride",
    "Network.setUserAgentOverride",
};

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
struct DevToolsRelay::Output {
  std::mutex mutex;
  std::function<void(std::string)> send;  // empty once shut

  void operator()(const json& message) {
    std::string line = text(message);
    std::lock_guard lock(mutex);
    if (send) send(std::move(line));
  }
};

DevToolsRelay::DevToolsRelay(std::shared_ptr<ChromiumBrowser> browser,
                             std::function<void(std::string)> toFrontEnd)
    : browser_(std::move(browser)), output_(std::make_shared<Output>()) {
  output_->send = std::move(toFrontEnd);
  observer_ =
      browser_->observePage([output = output_](const std::string& method, const json& params) {
        // Paused requests are the host's to answer; the front-end never asked for them.
        if (method.rfind("Fetch.", 0) == 0) return;
        (*output)({{"method", method}, {"params", params}});
      });
}

DevToolsRelay::~DevToolsRelay() {
  browser_->stopObservingPage(observer_);
  std::lock_guard lock(output_->mutex);
  output_->send = nullptr;
}

void DevToolsRelay::fromFrontEnd(const std::string& message) {
  auto& out = *output_;
  if (message.size() > kMaxMessageBytes)
    return out(errorReply(nullptr, kInvalidRequest, "message too large"));
  auto command = json::parse(message, nullptr, false);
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
  if (listed(kNeutralised, name, false))
    return out({{"id", frontEndId}, {"result", json::object()}});
  if (!browser_->isRunning())
    return out(errorReply(frontEndId, kServerError, "the browser has closed"));
  browser_->sendToPage(name, params != command.end() ? *params : json::object(),
                       [output = output_, frontEndId](DevToolsConnection::Result r) {
                         if (r.ok)
                           (*output)({{"id", frontEndId}, {"result", std::move(r.result)}});
                         else
                           (*output)(errorReply(frontEndId, kServerError, r.message));
                       });
}
