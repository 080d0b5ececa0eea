/*
 * Drives the application delegate through a launched app on the fixture's device and checks what
 * comes out: scripts given to the web view, broadcasts, stored defaults, log lines and device
 * state. Events arrive either through the app's device calls, which take the whole delivery path,
 * or by calling a delegate method directly. Tests that count effects clear the recorded scripts
 * after launching and before acting, so that what the launch did is not counted.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "AppFixture.h"
#include "Classes/AppDelegate.h"
#include "Classes/MainViewController.h"
#include "cache/CorvelURLCache.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/services/ShareService.h"
#include "platform/uikit/UIScreen.h"
#include "platform/webshell/ShellNotifications.h"

namespace {

// Null until an app has been launched, and also when the app's delegate is of another class.
Ref<AppDelegate> appDelegate() {
  return std::dynamic_pointer_cast<AppDelegate>(UIApplication::sharedApplication()->delegate());
}

// Appends the object of each broadcast with this name. The vector is captured by reference, so it
// has to outlive the posts a test causes.
void broadcastsOf(const std::string& name, std::vector<Ref<NSObject>>& objects, const void* owner) {
  NSNotificationCenter::defaultCenter().addObserver(
      owner, name, [&objects](const NSNotification& n) { objects.push_back(n.object); });
}

}  // namespace

class AppDelegateTest : public AppFixture {};

TEST_F(AppDelegateTest, CreationAcceptsAllCookiesAndInstallsThePlainRoutingCache) {
  // Starts from the opposite policy, so the accepting one checked below can come only from
  // creating the delegate.
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookieAcceptPolicy(
      NSHTTPCookieAcceptPolicyNever);
  auto delegate = std::make_shared<AppDelegate>();
  EXPECT_EQ(NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookieAcceptPolicy(),
            NSHTTPCookieAcceptPolicyAlways);
  auto cache = std::dynamic_pointer_cast<CorvelURLCache>(NSURLCache::sharedURLCache());
  ASSERT_TRUE(cache);
  // The capacities are 64 MiB (64 * 1024 * 1024) in memory and 256 MiB on disk. With no disk path
  // and a cache time of 0, this is the plain form of the cache, not the disk response store.
  EXPECT_EQ(cache->memoryCapacity(), 67108864u);
  EXPECT_EQ(cache->diskCapacity(), 268435456u);
  EXPECT_FALSE(cache->diskPath().has_value());
  EXPECT_EQ(cache->cacheTime(), 0);
  // The cache slot keeps the cache: the delegate holds no reference of its own.
  EXPECT_EQ(cache.use_count(), 2);
}

TEST_F(AppDelegateTest, LaunchBuildsTheWindowWithTheMainControllerOnTheStartPage) {
  launch();
  auto delegate = appDelegate();
  ASSERT_TRUE(delegate);
  // The value is the ShareAppKey that the fixture writes into Settings.plist, so this shows that
  // launching reads the key from the bundle.
  EXPECT_EQ(ShareService::appKey().value_or(""), "0123456789abcdef01234567");

  ASSERT_TRUE(delegate->window());
  EXPECT_EQ(delegate->window()->frame(), UIScreen::mainScreen()->bounds());
  EXPECT_TRUE(delegate->window()->autoresizesSubviews());
  EXPECT_TRUE(delegate->window()->isKeyWindow());
  auto controller = std::dynamic_pointer_cast<MainViewController>(delegate->viewController());
  ASSERT_TRUE(controller);
  EXPECT_EQ(delegate->window()->rootViewController(), delegate->viewController());
  // Both are set on the controller by the launch: the splash screen is on and the start page is a
  // bare file name, which becomes a full address in the first load request below.
  EXPECT_TRUE(controller->showSplashScreen());
  EXPECT_EQ(controller->startPage(), "index.html");

  // Showing the window loaded the view: the web view exists and loads the start page.
  ASSERT_TRUE(controller->webView());
  EXPECT_EQ(controller->webView(), webView());
  ASSERT_FALSE(webView()->loadRequests().empty());
  EXPECT_EQ(webView()->loadRequests().front()->URL()->absoluteString(),
            "http://app.localhost/index.html");
  EXPECT_EQ(presenter_->count("splash"), 1u);
}

TEST_F(AppDelegateTest, RegistrationFormFollowsTheSystemVersion) {
  // "10.3" guards against comparing versions as text, which would place it before "8.0". Text that
  // is no version, or is empty, takes the older form.
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {{"7.1.2", false}, {"8.0", true},  {"8.0.2", true},
               {"10.3", true},   {"abc", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Registration happens during launch, so each version needs a fresh app and device. The first
    // pass discards the fixture the framework set up, and the last SetUp is matched by the
    // framework's own TearDown.
    TearDown();
    SetUp();
    launch(c.version);
    auto registration = app()->deviceState()["registration"];
    if (c.newer) {
      EXPECT_EQ(registration["userNotificationTypes"], 7);
      EXPECT_EQ(registration["categories"], nlohmann::json::array());
      EXPECT_EQ(registration["remoteNotifications"], true);
      EXPECT_FALSE(registration.contains("remoteNotificationTypes"));
    } else {
      EXPECT_EQ(registration["remoteNotificationTypes"], 7);
      EXPECT_FALSE(registration.contains("userNotificationTypes"));
    }
  }
}

TEST_F(AppDelegateTest, PushTokenIsStoredAsItsTextAndReplacedByTheNextRegistration) {
  launch();
  auto token = app()->pushToken();
  ASSERT_TRUE(token);
  ASSERT_EQ(token->length(), 32u);
  auto stored = NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken");
  ASSERT_TRUE(stored);
  // 32 bytes make 64 hexadecimal digits in eight groups of eight; seven spaces between the groups
  // and two angle brackets bring the text to 73 characters.
  EXPECT_EQ(stored->size(), 73u);
  EXPECT_EQ(*stored, token->description());

  auto other = std::make_shared<NSData>(std::vector<std::uint8_t>(32, 0xab));
  // Handed straight to the delegate, which is enough to act as a later registration: the new text
  // has to replace the old under the same key.
  appDelegate()->applicationdidRegisterForRemoteNotificationsWithDeviceToken(*app(), other);
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken").value_or(""),
            other->description());

  // A failure later leaves the stored token in place and says so in the log.
  appDelegate()->applicationdidFailToRegisterForRemoteNotificationsWithError(
      *app(), NSError::errorWithDomain("NSCocoaErrorDomain", 3010, "no aps environment"));
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken").value_or(""),
            other->description());
  // The error's description follows the word "Registfail" with no separator, and the match depends
  // on that.
  EXPECT_TRUE(
      log_->contains("RegistfailError Domain=NSCocoaErrorDomain Code=3010 \"no aps environment\""));
}

TEST_F(AppDelegateTest, TheStoredTokenSurvivesARestart) {
  launch();
  std::string stored = NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken").value();
  app()->terminate();
  // Discards the shared defaults object, so the next read goes through a new one, as it would
  // after a restart, and not through values the old object still holds.
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken").value_or(""), stored);
}

TEST_F(AppDelegateTest, RegistrationFailureOnTheDeviceLogsAndStoresNothing) {
  // Has to be set before the launch, because registration is part of it.
  app()->deviceSetPushFailure("no valid aps-environment");
  launch();
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken").has_value());
  bool logged = false;
  // Looks for the prefix and the reason separately, so the error's domain and code are left open
  // here.
  for (const auto& line : log_->lines())
    if (line.starts_with("Registfail") &&
        line.find("no valid aps-environment") != std::string::npos)
      logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(AppDelegateTest, FourPartEntryAsksTheShareServiceOnly) {
  launch();
  std::vector<Ref<NSObject>> opened;
  broadcastsOf(ShellPluginHandleOpenURLNotification, opened, this);
  webView()->clearScripts();
  // The first two schemes are built from the fixture's settings: WeChatAppId as it stands, and
  // "tencent" followed by QQAppId. The app's own scheme is refused here because this entry asks
  // nobody but the share service.
  struct Case {
    const char* url;
    bool taken;
  } cases[] = {{"wx0123456789abcdef://oauth?code=1", true},
               {"tencent1101234567://qzapp/mqzone/0", true},
               {"https://example.com/page", false},
               {"corvel://open?x=1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(app()->deviceOpenURL(NSURL::URLWithString(c.url), "com.other.app"), c.taken);
  }
  // Holds for the refused URLs as well: they do not fall through to the page or to a broadcast.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(webView()->scripts().empty());
}

TEST_F(AppDelegateTest, OnePartEntryHandsTheExactURLTextToThePageThenBroadcasts) {
  launch();
  std::vector<Ref<NSObject>> opened;
  broadcastsOf(ShellPluginHandleOpenURLNotification, opened, this);
  webView()->simulateLoad();  // the start page is shown
  webView()->clearScripts();
  // The quote, the backslash and the closing tag could each end the string literal or the script
  // early if they were pasted in without escaping.
  auto url = NSURL::URLWithString("corvel://open?q=a%20b&x=\"1\"\\</script>");
  ASSERT_TRUE(url);
  EXPECT_TRUE(appDelegate()->applicationhandleOpenURL(*app(), url));
  ASSERT_EQ(webView()->scripts().size(), 1u);
  const std::string& script = webView()->scripts()[0];
  EXPECT_THAT(script, ::testing::StartsWith("handleOpenURL(\"corvel://open?q=a%20b"));
  EXPECT_THAT(script, ::testing::EndsWith("\");"));
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  // The literal reads back as exactly the URL's text.
  std::string literal = script.substr(std::string("handleOpenURL(").size());
  // After the call's name and parenthesis are cut, this removes the final two characters, so
  // handleOpenURL("x"); leaves "x" with its quotes. Parsing that as JSON also requires each escape
  // to be valid there.
  literal.resize(literal.size() - 2);
  EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), url->absoluteString());
  EXPECT_TRUE(log_->contains("handleOpenURL"));
  ASSERT_EQ(opened.size(), 1u);
  // Compares pointers: observers receive the very URL object that was passed in, not an equal
  // copy.
  EXPECT_EQ(opened[0], url);
}

TEST_F(AppDelegateTest, OnePartEntryGivesThePageOfAnotherOriginNothing) {
  launch();
  std::vector<Ref<NSObject>> opened;
  broadcastsOf(ShellPluginHandleOpenURLNotification, opened, this);
  // The page now shown comes from another origin, which must not learn the URL or the token in it.
  webView()->simulateLoad(
      NSURLRequest::requestWithURL(NSURL::URLWithString("https://evil.example/page.html")));
  webView()->clearScripts();
  auto url = NSURL::URLWithString("corvel://open?token=secret");
  // The URL still counts as handled although the page is not told.
  EXPECT_TRUE(appDelegate()->applicationhandleOpenURL(*app(), url));
  EXPECT_TRUE(webView()->scripts().empty());
  EXPECT_TRUE(
      log_->contains("handleOpenURL: the page shown is not the app's; the URL is not given to it"));
  // The broadcast still goes out: the shell decides for itself whom it reaches.
  ASSERT_EQ(opened.size(), 1u);
}

TEST_F(AppDelegateTest, OnePartEntryBeforeAnyPageIsShownSaysNothing) {
  launch();  // the start page is asked for, but no page is shown yet
  // Guards the premise of the test: a load has been requested, but there is no current page whose
  // origin could be compared.
  ASSERT_EQ(webView()->request(), nullptr);
  std::vector<Ref<NSObject>> opened;
  broadcastsOf(ShellPluginHandleOpenURLNotification, opened, this);
  webView()->clearScripts();
  log_->clear();
  auto url = NSURL::URLWithString("corvel://open?x=1");
  EXPECT_TRUE(appDelegate()->applicationhandleOpenURL(*app(), url));
  EXPECT_TRUE(webView()->scripts().empty());
  // Comparing the whole log shows that the message about a page of another origin is absent:
  // having no page yet is not treated as having a foreign one.
  EXPECT_EQ(log_->lines(), std::vector<std::string>{"handleOpenURL"});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], url);
}

TEST_F(AppDelegateTest, OnePartEntryWithoutAURLDoesNothing) {
  launch();
  std::vector<Ref<NSObject>> opened;
  broadcastsOf(ShellPluginHandleOpenURLNotification, opened, this);
  webView()->clearScripts();
  EXPECT_FALSE(appDelegate()->applicationhandleOpenURL(*app(), nullptr));
  EXPECT_TRUE(webView()->scripts().empty());
  EXPECT_TRUE(opened.empty());
  // Even the usual log line is missing, so a null URL has to be turned away before anything else
  // is done.
  EXPECT_FALSE(log_->contains("handleOpenURL"));
}

TEST_F(AppDelegateTest, AReceivedLocalNotificationBecomesExactlyOneBroadcast) {
  launch();
  std::vector<Ref<NSObject>> received;
  broadcastsOf(LocalNotificationBroadcast, received, this);
  auto notification = std::make_shared<UILocalNotification>();
  notification->alertBody = "hello";
  app()->presentLocalNotificationNow(notification);
  drain();
  ASSERT_EQ(received.size(), 1u);
  auto got = std::dynamic_pointer_cast<UILocalNotification>(received[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->alertBody.value_or(""), "hello");
  // The app is in front, so the notification goes to the delegate alone: no banner is shown and
  // the icon's number stays at 0.
  EXPECT_EQ(presenter_->count("banner"), 0u);
  EXPECT_EQ(app()->applicationIconBadgeNumber(), 0);
}

TEST_F(AppDelegateTest, MemoryWarningEmptiesTheSharedCache) {
  launch();
  // Fetched after launching, because creating the delegate replaces the cache that the fixture put
  // in the shared slot.
  auto cache = NSURLCache::sharedURLCache();
  auto request = NSURLRequest::requestWithURL(NSURL::URLWithString("http://x.test/a.png"));
  auto response = std::make_shared<NSCachedURLResponse>(
      std::make_shared<NSURLResponse>(request->URL(), "image/png", 3, std::nullopt),
      NSData::dataWithString("abc"));
  cache->storeCachedResponse(response, *request);
  // Without this check the test would also pass for a cache that had stored nothing.
  ASSERT_GT(cache->currentMemoryUsage(), 0u);
  app()->deviceMemoryWarning();
  EXPECT_EQ(cache->currentMemoryUsage(), 0u);
}

TEST_F(AppDelegateTest, ReturningToTheForegroundCancelsEveryScheduledNotification) {
  launch();
  for (int i = 0; i < 3; ++i) {
    auto n = std::make_shared<UILocalNotification>();
    // Far enough ahead that none of the three comes due during the test and leaves the list by
    // itself.
    n->fireDate = 4'000'000'000.0 + i;
    n->userInfo = {{"notificationId", std::to_string(i)}};
    app()->scheduleLocalNotification(n);
  }
  auto repeating = std::make_shared<UILocalNotification>();
  // A repeating notification stays scheduled after being presented, which makes the fourth entry
  // beside the three dated ones.
  repeating->repeatInterval = 64;  // minute
  app()->presentLocalNotificationNow(repeating);
  ASSERT_EQ(app()->scheduledLocalNotifications().size(), 4u);
  app()->deviceHome();
  // Leaving the app must cancel nothing; the list is emptied on the way back.
  EXPECT_EQ(app()->scheduledLocalNotifications().size(), 4u);
  app()->deviceReopen();
  EXPECT_TRUE(app()->scheduledLocalNotifications().empty());
}

TEST_F(AppDelegateTest, EveryWindowIsAnsweredAllFourOrientations) {
  launch();
  // The mask for all four orientations is 2 + 4 + 8 + 16 = 30. It is answered for a null window
  // too, and although the fixture's Info.plist lists portrait alone.
  EXPECT_EQ(appDelegate()->applicationsupportedInterfaceOrientationsForWindow(
                *app(), appDelegate()->window().get()),
            30);
  EXPECT_EQ(appDelegate()->applicationsupportedInterfaceOrientationsForWindow(*app(), nullptr), 30);
  EXPECT_EQ(appDelegate()->window()->supportedInterfaceOrientations(), 30);
}

TEST_F(AppDelegateTest, TheLaunchOperationAlwaysAnswersYes) {
  struct Case {
    const char* name;
    NSLaunchOptions options;
  } cases[] = {
      {"no options", {}},
      {"from a notification",
       {{UIApplicationLaunchOptionsLocalNotificationKey, std::make_shared<UILocalNotification>()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case calls a new delegate directly, with no launch before it, so the answer cannot
    // depend on an earlier run.
    auto delegate = std::make_shared<AppDelegate>();
    EXPECT_TRUE(delegate->applicationdidFinishLaunchingWithOptions(*app(), c.options));
  }
}

TEST_F(AppDelegateTest, LaunchGivesTheShareKeyFirstAndRegistersAfterTheWebViewExists) {
  std::vector<std::string> seenAtWebView;
  // The factory runs at the moment the web view is created, so what it records is the state
  // between the two launch steps whose order matters here.
  UIWebView::setFactory([&](CGRect) -> Ref<UIWebView> {
    seenAtWebView.push_back(ShareService::appKey() ? "share key set" : "no share key");
    seenAtWebView.push_back(app()->deviceState()["registration"].empty() ? "not registered"
                                                                         : "registered");
    return std::make_shared<FakeWebView>();
  });
  launch();
  // Exactly two entries also means that the launch created one web view and no more.
  EXPECT_EQ(seenAtWebView, (std::vector<std::string>{"share key set", "not registered"}));
  EXPECT_FALSE(app()->deviceState()["registration"].empty());
}
