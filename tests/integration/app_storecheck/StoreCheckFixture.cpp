/*
 * Gives each store check test a fresh start: a bundle with its property lists in the sandbox
 * folder, emptied process-wide stores, and a registered delegate that records its checks and
 * answers. SetUp must come before launch, and launch before a check, since launching creates the
 * delegate. A check then turns the main run loop until the delegate's answers counter moves, which
 * is how tests know the reply has been handled.
 */
#include "StoreCheckFixture.h"

#include <chrono>
#include <filesystem>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/ShareService.h"
#include "platform/uikit/UIApplication.h"

void ObservedAppDelegate::checkVersion(const std::string& lookupURL) {
  checks.push_back(lookupURL);
  AppDelegate::checkVersion(lookupURL);
}

// The app's own handling runs before the counter moves, so a test that waits on answers sees what
// that handling did.
void ObservedAppDelegate::requestFinished(HTTPRequest& request) {
  AppDelegate::requestFinished(request);
  timeouts.push_back(request.timeoutSeconds());
  ++answers;
}

void ObservedAppDelegate::requestFailed(HTTPRequest& request) {
  timeouts.push_back(request.timeoutSeconds());
  ++answers;
}

void StoreCheckFixture::SetUp() {
  auto bundle = sandbox.folder() / "bundle";
  std::filesystem::create_directories(bundle / "www");
  PropertyList::writeFile(bundle / "Info.plist", {{"CFBundleIdentifier", "com.example.storecheck"},
                                                  {"CFBundleDisplayName", "Corvel"},
                                                  {"CFBundleShortVersionString", "1.0"},
                                                  {"CFBundleVersion", "1"}});
  writeSettings(server.url(kLookupPath));
  ns::Environment::setBundleFolder(bundle);
  // writeSettings reloads the bundle too, but there it ran before the folder was set; this reload
  // follows the change of folder.
  NSBundle::reloadMainBundle();
  NSUserDefaults::resetStandardUserDefaults();
  NSURLCache::setSharedURLCache(std::make_shared<NSURLCache>());
  ShareService::reset();
  auto jar = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  jar->deleteAllCookies();
  webViews = std::make_unique<FakeWebView::Installation>();
  UIApplicationDelegateRegistry::registerClass(
      "AppDelegate", [] { return std::make_shared<ObservedAppDelegate>(); });
  log = std::make_unique<ns::LogCapture>();
}

// The application goes first, while the web view installation and the log capture still exist. The
// sandbox and server are members and stay, so a test may call TearDown and then SetUp to start
// over in the same folder.
void StoreCheckFixture::TearDown() {
  UIApplication::resetSharedApplication();
  NSUserDefaults::resetStandardUserDefaults();
  NSURLCache::setSharedURLCache(std::make_shared<NSURLCache>());
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->deleteAllCookies();
  webViews.reset();
  log.reset();
}

void StoreCheckFixture::writeSettings(const std::string& lookupURL) {
  auto bundle = sandbox.folder() / "bundle";
  PropertyList::writeFile(bundle / "Settings.plist", {{"ShareAppKey", "0123456789abcdef01234567"},
                                                      {"Plugins", nlohmann::json::object()},
                                                      {"StoreLookupURL", lookupURL}});
  NSBundle::reloadMainBundle();
}

void StoreCheckFixture::launch() {
  ASSERT_TRUE(UIApplication::sharedApplication()->launch("AppDelegate", {}));
  RunLoop::main().drain();
}

std::shared_ptr<ObservedAppDelegate> StoreCheckFixture::delegate() const {
  return std::dynamic_pointer_cast<ObservedAppDelegate>(
      UIApplication::sharedApplication()->delegate());
}

void StoreCheckFixture::answerWith(LoopbackHttpServer::Route route) {
  server.route("/lookup", std::move(route));
  checkAndWait(server.url(kLookupPath));
}

void StoreCheckFixture::checkAndWait(const std::string& url) {
  auto observed = delegate();
  ASSERT_TRUE(observed);
  // The counter is never reset, so the wait compares with its value before this check: with two
  // answers already in, it ends at the third. An address that starts no request would use up the
  // 20 seconds and fail.
  int before = observed->answers;
  observed->checkVersion(url);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return observed->answers > before; },
                                       std::chrono::seconds(20)));
}

std::string StoreCheckFixture::listing(const std::string& version,
                                       const std::string& trackViewUrl) {
  // The extra pair of braces makes results an array holding one object, not an object.
  nlohmann::json answer = {
      {"resultCount", 1},
      {"results", {{{"version", version}, {"trackViewUrl", trackViewUrl}, {"price", 0}}}}};
  return answer.dump();
}

std::size_t StoreCheckFixture::versionCheckLogLines() const {
  std::size_t count = 0;
  for (const auto& line : log->lines())
    if (line.starts_with("Version check") || line.starts_with("HTTP request")) ++count;
  return count;
}
