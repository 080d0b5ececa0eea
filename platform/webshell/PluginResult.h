#pragma once
// One plugin answer: a status and an optional message (text or integer; none reaches the page as
// null), rendered as the script that calls the page bridge's success or error callback.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSObject.h"

enum CommandStatus : int {
  CommandStatusNoResult = 0,  // nothing is sent to the page
  CommandStatusOK = 1,
  CommandStatusClassNotFound = 2,
  CommandStatusIllegalAccess = 3,
  CommandStatusInstantiation = 4,
  CommandStatusMalformedURL = 5,
  CommandStatusIO = 6,
  CommandStatusInvalidAction = 7,
  CommandStatusJSON = 8,
  CommandStatusError = 9,
};

class PluginResult : public NSObject {
 public:
  PluginResult(int status, nlohmann::json message);

  static Ref<PluginResult> resultWithStatus(int status);
  static Ref<PluginResult> resultWithStatusmessageAsString(int status, const std::string& text);
  static Ref<PluginResult> resultWithStatusmessageAsInt(int status, long long number);

  int status() const { return status_; }
  // Null when the result has no message.
  const nlohmann::json& message() const { return message_; }
  // Whether the page keeps its callbacks for further answers under the same id.
  bool keepCallback() const { return keepCallback_; }
  void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }

  // The argument object that the page's callbacks receive: {status, message, keepCallback}.
  std::string argumentsAsJavaScript() const;
  // shell.callbackSuccess(<id>, {...}); and shell.callbackError(<id>, {...});
  std::string toSuccessCallbackString(const std::string& callbackId) const;
  std::string toErrorCallbackString(const std::string& callbackId) const;
  std::string description() const override;

 private:
  int status_;
  nlohmann::json message_;
  bool keepCallback_ = false;
};
