#include "plugins/NotificationPlugin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UILocalNotification.h"
#include "platform/webshell/PluginResult.h"

namespace {

// The text goes into a script and on screen; beyond this it is no notification.
constexpr std::size_t kMaxTextBytes = 1 << 20;
constexpr std::size_t kLoggedValueBytes = 200;

// A page value as a log line shows it: text as it is, null as "<null>", nothing as "(null)".
// Containers below this many levels are shown as "[...]" or "{...}".
constexpr int kLoggedDepth = 8;

std::string compact(const nlohmann::json& scalar) {
  return scalar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value's compact JSON text, written only as deep and as long as a log line shows: a page's
// value may nest past any stack and hold megabytes, and what is not shown is not walked.
void appendLoggable(std::string& out, const nlohmann::json& value, int levelsLeft) {
  if (!value.is_structured()) {
    out += compact(value);
    return;
  }
  const bool object = value.is_object();
  if (levelsLeft == 0) {
    out += object ? "{...}" : "[...]";
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (out.size() > kLoggedValueBytes) return;  // cut to length by the caller
    if (!first) out += ',';
    first = false;
    if (object) out += compact(it.key()) + ':';
    appendLoggable(out, it.value(), levelsLeft - 1);
  }
  out += object ? '}' : ']';
}

std::string loggable(const nlohmann::json* value) {
  if (!value) return "(null)";
  if (value->is_null()) return "<null>";
  if (value->is_string())
    return ns::abbreviated(value->get_ref<const std::string&>(), kLoggedValueBytes);
  std::string out;
  appendLoggable(out, *value, kLoggedDepth);
  return ns::abbreviated(out, kLoggedValueBytes);
}

// The integer value of a number (truncated toward zero) or of a text's leading decimal integer;
// none for any other kind of value.
std::optional<long> integerValue(const nlohmann::json& value) {
  constexpr long kMax = std::numeric_limits<long>::max();
  constexpr long kMin = std::numeric_limits<long>::min();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<long>(n);
  }
  if (value.is_number_integer()) return static_cast<long>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    double n = std::trunc(value.get<double>());
    if (std::isnan(n)) return 0;
    if (n >= static_cast<double>(kMax)) return kMax;
    if (n <= static_cast<double>(kMin)) return kMin;
    return static_cast<long>(n);
  }
  if (value.is_string())
    return static_cast<long>(ns::leadingInteger(value.get_ref<const std::string&>()));
  return std::nullopt;
}

}  // namespace

NotificationPlugin::NotificationPlugin(Ref<UIWebView> webView) : ShellPlugin(std::move(webView)) {
  registerWithDictAction(
      "print", [this](std::vector<nlohmann::json>& arguments, const nlohmann::json* options) {
        printwithDict(arguments, options);
      });
  registerWithDictAction(
      "show", [this](std::vector<nlohmann::json>& arguments, const nlohmann::json* options) {
        showwithDict(arguments, options);
      });
}

void NotificationPlugin::takeCallbackID(std::vector<nlohmann::json>& arguments) {
  if (arguments.empty()) {
    setCallbackID(std::string());
    return;
  }
  // Only a call without a callback id puts a page value here; it names no callback.
  setCallbackID(arguments.front().is_string() ? arguments.front().get<std::string>()
                                              : std::string());
  arguments.erase(arguments.begin());
}

void NotificationPlugin::printwithDict(std::vector<nlohmann::json>& arguments,
                                       const nlohmann::json* /*options*/) {
  takeCallbackID(arguments);
  if (arguments.empty() || !arguments[0].is_string()) {
    NSLog("print: no text to send (%@)", loggable(arguments.empty() ? nullptr : &arguments[0]));
    return;
  }
  const std::string text = arguments[0].get<std::string>();
  if (text.size() > kMaxTextBytes) {
    NSLog("print: the text is longer than %@ bytes; not sent", kMaxTextBytes);
    return;
  }
  NSLog("stringTwo:%@", loggable(arguments.size() > 1 ? &arguments[1] : nullptr));

  // The answer uses the error side with status 1: that is what the page's script listens to.
  auto result = PluginResult::resultWithStatusmessageAsString(
      CommandStatusOK, ns::addingPercentEscapes("StringReceived:" + text));
  if (auto view = webView())
    view->evaluateJavaScriptWithoutWaiting(result->toErrorCallbackString(callbackID_));

  auto notification = std::make_shared<UILocalNotification>();
  notification->timeZone = NSTimeZone::defaultTimeZone()->name();
  notification->alertBody = text;
  notification->soundName = UILocalNotificationDefaultSoundName;
  notification->hasAction = false;
  notification->userInfo = {{"还不成功", 0}};
  UIApplication::sharedApplication()->presentLocalNotificationNow(notification);
}

void NotificationPlugin::showwithDict(std::vector<nlohmann::json>& arguments,
                                      const nlohmann::json* /*options*/) {
  takeCallbackID(arguments);
  if (arguments.empty()) return;
  auto value = integerValue(arguments[0]);
  if (!value) {
    NSLog("show: the badge number is neither a number nor text (%@)", loggable(&arguments[0]));
    return;
  }
  auto notification = std::make_shared<UILocalNotification>();
  auto app = UIApplication::sharedApplication();
  app->setApplicationIconBadgeNumber(std::max(0L, *value));
  app->presentLocalNotificationNow(notification);
}
