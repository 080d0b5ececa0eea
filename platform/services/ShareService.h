#pragma once
// The social share service: an application key given once per launch, the registrations with
// the share targets' platforms (application ids, link and redirect URLs, single sign-on), the
// share icon sheet, and the handler for URLs that the targets' applications open this app with
// when they return. Registration values are never logged and never shown; with the log output
// on, the service logs what the person does with the sheet. Called on the main thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIViewController.h"

enum class ShareTarget {
  SinaWeibo,
  TencentWeibo,
  WeChatSession,
  WeChatTimeline,
  Qzone,
  QQ,
  Renren,
  Douban,
  Email,
  SMS,
};

class ShareService {
 public:
  // What the service holds for one target platform.
  struct Registration {
    std::string appId;
    std::string appKey;
    // The link URL (WeChat, QQ) or the sign-on redirect URL (the two Weibos); none when the
    // caller gave none.
    std::optional<std::string> url;
    bool singleSignOn = false;
    // How many times the platform was configured since the last reset.
    std::size_t configurations = 0;
  };

  static void setAppKey(const std::string& appKey);
  static std::optional<std::string> appKey();

  // Configuration: each call replaces what the platform had.
  static void registerWeChat(const std::string& appId, std::optional<std::string> linkURL);
  // QQ chat and Qzone.
  static void registerQQ(const std::string& appId, const std::string& appKey,
                         std::optional<std::string> linkURL);
  static void enableSinaWeiboSSO(std::optional<std::string> redirectURL);
  static void enableTencentWeiboSSO(std::optional<std::string> redirectURL);
  static void enableRenrenSSO();
  // By platform: "wechat", "qq", "sinaweibo", "tencentweibo", "renren".
  static std::optional<Registration> registration(const std::string& platform);

  // Shows the share icon sheet over the controller; the sheet runs the dialogue itself. Without a
  // controller, or over one that already presents something, nothing is shown (a log line says
  // so) and the answer is false.
  static bool presentShareSheet(const Ref<UIViewController>& controller, const std::string& appKey,
                                std::optional<std::string> text, Ref<UIImage> image,
                                const std::vector<ShareTarget>& targets);
  // The key the last sheet was presented with (tests; never shown).
  static std::optional<std::string> lastSheetAppKey();

  static void setLogEnabled(bool enabled);
  static bool isLogEnabled();

  // The service's own name of a target ("sinaweibo", "wechatsession", ...).
  static std::string identifierOfTarget(ShareTarget target);
  static std::optional<ShareTarget> targetWithIdentifier(const std::string& identifier);

  // YES when the URL is a reply meant for the share service: its scheme is one of the share
  // targets' own schemes for this app's registrations.
  static bool handleOpenURL(const Ref<NSURL>& url);
  // The schemes the targets' applications return with, from the app's registrations.
  static std::vector<std::string> returnSchemes();
  static void reset();
};
