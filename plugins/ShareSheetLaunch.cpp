/*
 * Runs the share branch of a page's notification call. launch() registers the platforms, then
 * hands a callback to fetchImage(), which loads and decodes the picture away from the main thread
 * and posts the callback back to the main loop. The sheet is opened from that callback, so a slow
 * or failed image delays the sheet but does not cancel it. The view controller is held weakly all
 * the way and looked up again just before presenting.
 */
#include "plugins/ShareSheetLaunch.h"

#include <exception>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLLoader.h"

namespace {

// The app's registrations with the share service and the targets' platforms.
std::string setting(const char* key) {
  // A missing bundle and a missing key both come out as an empty string, so callers get no
  // separate signal for an absent setting.
  auto bundle = NSBundle::mainBundle();
  return bundle ? bundle->stringSettingForKey(key).value_or("") : std::string();
}

bool isHTTP(const NSURL& url) {
  // Lowercased first, so that "HTTPS" in an address passes as "https" does.
  auto scheme = ns::lowercase(url.scheme());
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::vector<ShareTarget> ShareSheetLaunch::shareTargets() {
  return {ShareTarget::SinaWeibo,     ShareTarget::TencentWeibo,
          ShareTarget::WeChatSession, ShareTarget::WeChatTimeline,
          ShareTarget::Qzone,         ShareTarget::QQ,
          ShareTarget::Renren,        ShareTarget::Douban,
          ShareTarget::Email,         ShareTarget::SMS};
}

void ShareSheetLaunch::launch(const NotificationOptions& options,
                              WeakRef<UIViewController> controller, const Limits& limits) {
  auto link = options.text("soundCon");
  ShareService::registerWeChat(setting("WeChatAppId"), link);
  ShareService::registerQQ(setting("QQAppId"), setting("QQAppKey"), link);
  ShareService::enableSinaWeiboSSO(link);
  ShareService::enableTencentWeiboSSO(link);
  ShareService::enableRenrenSSO();

  // Checked after the registrations, which are wanted in either case, and before the image is
  // fetched, so that no download starts for a sheet that cannot be shown.
  if (controller.expired()) {
    NSLog("LocalNotification: no view controller to show the share sheet over");
    // The service's log goes on at every call, whether a sheet is shown or not.
    ShareService::setLogEnabled(true);
    return;
  }
  // The callback can run after launch() has returned, so the title is taken into it by value
  // instead of being read from `options` later.
  fetchImage(options.text("message"), limits,
             [controller, title = options.text("title")](Ref<UIImage> image) {
               if (auto presenting = controller.lock()) {
                 ShareService::presentShareSheet(presenting, setting("ShareAppKey"), title,
                                                 std::move(image), shareTargets());
               } else {
                 NSLog("LocalNotification: no view controller to show the share sheet over");
               }
               ShareService::setLogEnabled(true);
             });
}

void ShareSheetLaunch::fetchImage(const std::optional<std::string>& address, const Limits& limits,
                                  std::function<void(Ref<UIImage> image)> done) {
  auto url = address ? NSURL::URLWithString(*address) : nullptr;
  // Only web addresses: a page's text never makes the app read its own files.
  if (!url || !isHTTP(*url)) {
    // This path calls `done` before fetchImage() returns, on the caller's own thread; the loading
    // path below calls it from a main loop task.
    done(nullptr);
    return;
  }
  URLLoader::Options options;
  options.maxBytes = limits.maxImageBytes;
  options.timeoutSeconds = limits.timeoutSeconds;
  options.consultSharedCache = false;
  options.storeInSharedCache = false;
  URLLoader::shared().load(
      NSURLRequest::requestWithURL(url), std::move(options),
      [done = std::move(done)](URLLoadResult result) {
        Ref<UIImage> image;
        try {
          auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(result.response);
          // Integer division keeps the whole 2xx range: 204 / 100 is 2, while 304 / 100 is 3 and
          // counts as a failure. A response that is not HTTP has no status to check and passes on
          // its data alone.
          bool ok = !result.error && result.data && (!http || http->statusCode() / 100 == 2);
          // Decoded here, on the loading thread: a large picture never holds the main thread.
          if (ok) image = UIImage::imageWithData(result.data);
        } catch (const std::exception& error) {
          NSLog("LocalNotification: the share image could not be read: %@", error.what());
          image.reset();
        }
        // Reached after a failure too, with an empty image, so the caller still gets its callback.
        RunLoop::main().post([done, image] { done(image); });
      });
}
