/*
 * Gives each test its own bundle and device folder on disk and puts the process-wide objects back
 * to a known state, since they outlive a test. SetUp writes the bundle first, points the
 * environment at it, and then resets the run loop, application, defaults, cache and services that
 * the app will use. launch() starts the app on that ground, and TearDown undoes the set-up.
 */
#include "AppFixture.h"

#include <unistd.h>

#include <atomic>

#include "Classes/AppRegistration.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/ShareService.h"

namespace {
std::atomic<int> counter{0};
}

void AppFixture::SetUp() {
  // The process id separates test programs running side by side, and the counter separates
  // repeated set-ups within one program.
  root_ = std::filesystem::temp_directory_path() /
          ("corvel-app-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // A folder may remain from an earlier process that had the same id.
  std::filesystem::remove_all(root_);
  auto bundle = root_ / "bundle";
  std::filesystem::create_directories(bundle / "www");
  PropertyList::writeFile(bundle / "Info.plist", {{"CFBundleIdentifier", "com.example.corvel.test"},
                                                  {"CFBundleShortVersionString", "1.0"},
                                                  {"CFBundleVersion", "1"},
                                                  {"UISupportedInterfaceOrientations",
                                                   {"UIInterfaceOrientationPortrait"}}});
  PropertyList::writeFile(bundle / "Settings.plist", {{"ShareAppKey", "0123456789abcdef01234567"},
                                                      {"WeChatAppId", "wx0123456789abcdef"},
                                                      {"QQAppId", "1101234567"},
                                                      {"QQAppKey", "AbBsCiHt73330084"},
                                                      {"SiteSecondHost", "m.example.com"},
                                                      {"Plugins", nlohmann::json::object()}});
  ns::writeFileAtomically(bundle / "www" / "index.html", "<html></html>");
  ns::Environment::setDeviceFolder(root_ / "device");
  ns::Environment::setBundleFolder(bundle);
  // Has to follow the writing of the files and the change of folder, or the main bundle would
  // still describe the previous test's.
  NSBundle::reloadMainBundle();

  RunLoop::main().reset();
  RunLoop::main().setManualClock(true);
  RunLoop::main().bindToCurrentThread();
  NSNotificationCenter::defaultCenter().removeAllObservers();
  Presenting::reset();
  presenter_ = RecordingPresenter::install();
  webViews_ = std::make_unique<FakeWebView::Installation>();
  UIApplication::resetSharedApplication();
  NSUserDefaults::resetStandardUserDefaults();
  // A plain cache, so a test can tell when the app has installed its own.
  NSURLCache::setSharedURLCache(std::make_shared<NSURLCache>());
  ShareService::reset();
  registerAppClasses();
  // Begins last, so the log holds nothing from the set-up.
  log_ = std::make_unique<ns::LogCapture>();
}

void AppFixture::TearDown() {
  log_.reset();
  UIApplication::resetSharedApplication();
  NSUserDefaults::resetStandardUserDefaults();
  NSNotificationCenter::defaultCenter().removeAllObservers();
  webViews_.reset();
  Presenting::setPresenter(nullptr);
  RunLoop::main().reset();
  RunLoop::main().setManualClock(false);
  std::error_code ec;
  // With an error code a failed removal is ignored instead of throwing out of the teardown.
  std::filesystem::remove_all(root_, ec);
}

void AppFixture::launch(const std::string& systemVersion) {
  auto settings = app()->deviceSettings();
  // Set before launching because the form of push registration depends on it.
  settings.systemVersion = systemVersion;
  app()->setDeviceSettings(settings);
  // A failure here leaves launch() but not the calling test, which carries on with its next
  // statement.
  ASSERT_TRUE(app()->launch("AppDelegate", {}));
  drain();
}
