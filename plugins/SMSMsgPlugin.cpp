#include "plugins/SMSMsgPlugin.h"

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/webshell/ShellViewController.h"

namespace {

// A body or recipient list beyond these is no message a person writes; it is refused rather
// than put on screen.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr std::size_t kMaxRecipientsBytes = 64 << 10;

// Null or a string fits; a string no longer than maxBytes.
bool acceptable(const nlohmann::json& value, std::size_t maxBytes, const char* what) {
  if (value.is_null()) return true;
  if (!value.is_string()) {
    NSLog(
        "sendSms: the %@ is not text (%@); no composer", what,
        ns::abbreviated(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 200));
    return false;
  }
  if (value.get_ref<const std::string&>().size() > maxBytes) {
    NSLog("sendSms: the %@ is longer than %@ bytes; no composer", what, maxBytes);
    return false;
  }
  return true;
}

}  // namespace

SMSMsgPlugin::SMSMsgPlugin(Ref<UIWebView> webView) : ShellPlugin(std::move(webView)) {
  registerAction("sendSms", [this](const PluginCommand& command) { sendSms(command); });
}

void SMSMsgPlugin::sendSms(const PluginCommand& command) {
  nlohmann::json body = command.argumentAtIndex(0);
  nlohmann::json recipients = command.argumentAtIndex(1);
  if (!acceptable(body, kMaxBodyBytes, "body") ||
      !acceptable(recipients, kMaxRecipientsBytes, "recipient list"))
    return;
  auto controller = viewController();
  if (!controller) {
    NSLog("sendSms: no view controller to show the composer over");
    return;
  }
  if (controller->presentedViewController()) {
    // One thing at a time over the page: the composer already up keeps its message.
    NSLog("sendSms: something is already presented over the page; no second composer");
    return;
  }
  if (!MFMessageComposeViewController::canSendText()) {
    NSLog("sendSms: this device cannot send text messages");
    alertWithTitlemsg("提示信息", "发送失败");
    return;
  }

  auto composer = std::make_shared<MFMessageComposeViewController>();
  composer->setMessageComposeDelegate(self<SMSMsgPlugin>());
  // Every "," separates: blanks stay part of a recipient and empty pieces stay in the list.
  if (recipients.is_string())
    composer->setRecipients(ns::split(recipients.get_ref<const std::string&>(), ","));
  if (body.is_string()) composer->setBody(body.get<std::string>());
  controller->presentViewControlleranimatedcompletion(composer, true, nullptr);
}

void SMSMsgPlugin::messageComposeViewControllerdidFinishWithResult(
    MFMessageComposeViewController& controller, MessageComposeResult result) {
  controller.dismissViewControllerAnimatedcompletion(false, nullptr);
  const char* message = nullptr;
  switch (result) {
    case MessageComposeResultCancelled:
      message = "发送取消";
      break;
    case MessageComposeResultSent:
      message = "发送成功";
      break;
    case MessageComposeResultFailed:
      message = "发送失败";
      break;
    default:
      return;
  }
  alertWithTitlemsg("提示信息", message);
}

void SMSMsgPlugin::alertWithTitlemsg(const std::string& title, const std::string& msg) {
  auto alert = std::make_shared<UIAlertView>(title, msg, self<SMSMsgPlugin>(), std::nullopt,
                                             std::vector<std::string>{"确定"});
  alert->show();
}
