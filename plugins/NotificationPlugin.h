#pragma once
// Two actions that act at once, in the web shell's older calling form (the callback id in front
// of the arguments, the first dictionary apart as options, which neither reads):
//   print [text, anything]: the text goes back to the page, percent-escaped, on the error
//     callback with status 1, and is shown as a notification with the default sound;
//   show [number or decimal text]: sets the icon badge (0 at least) and presents an empty
//     notification.
// A print whose text is not a string, or is oversized, and a show whose value is neither a
// number nor text, are dropped with a log line.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/webshell/ShellPlugin.h"

class NotificationPlugin : public ShellPlugin {
 public:
  explicit NotificationPlugin(Ref<UIWebView> webView);

  void printwithDict(std::vector<nlohmann::json>& arguments, const nlohmann::json* options);
  void showwithDict(std::vector<nlohmann::json>& arguments, const nlohmann::json* options);

  // The callback id of the latest call of either action ("" for none).
  const std::string& callbackID() const { return callbackID_; }
  void setCallbackID(std::string callbackID) { callbackID_ = std::move(callbackID); }

 private:
  // Removes position 0 of the arguments (when there is one) and keeps it as the callback id.
  void takeCallbackID(std::vector<nlohmann::json>& arguments);

  std::string callbackID_;
};
