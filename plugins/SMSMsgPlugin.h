#pragma once
// The page's text messages: sendSms opens the system composer over the page, filled in with a
// body and recipients; when the person has sent or cancelled, an alert tells the outcome. The
// page never hears back, whatever happens.
//
// Arguments: 0 the body, 1 the recipients in one text separated by ","; null or missing counts
// as absent. A call with any other kind of value there, or with an oversized one, is dropped
// with a log line. So is a call while something is already presented over the page. A device
// that cannot send text messages gets no composer, only the alert that the message failed.
#include <string>

#include "platform/services/MFMessageComposeViewController.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/webshell/ShellPlugin.h"

class SMSMsgPlugin : public ShellPlugin,
                     public MFMessageComposeViewControllerDelegate,
                     public UIAlertViewDelegate {
 public:
  explicit SMSMsgPlugin(Ref<UIWebView> webView);

  void sendSms(const PluginCommand& command);
  void messageComposeViewControllerdidFinishWithResult(MFMessageComposeViewController& controller,
                                                       MessageComposeResult result) override;
  void alertWithTitlemsg(const std::string& title, const std::string& msg);
};
