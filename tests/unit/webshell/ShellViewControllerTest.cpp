// The controller around the page: its web view and start page, the splash, resets and page
// loads, opened URLs, navigation decisions and rotation.
#include <gtest/gtest.h>

#include "WebShellFixture.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/webshell/JavaScript.h"
#include "platform/webshell/ShellNotifications.h"

namespace webshell_test {
namespace {

using ControllerTest = WebShellTest;

// Text that does not parse records a non-fatal failure and yields null, so the calling test goes
// on with a null request; pass only URLs that NSURL accepts.
Ref<NSURLRequest> requestFor(const std::string& url) {
  auto parsed = NSURL::URLWithString(url);
  EXPECT_TRUE(parsed) << url;
  return parsed ? NSURLRequest::requestWithURL(parsed) : nullptr;
}

TEST_F(ControllerTest, ViewLoadMakesTheWebViewAndLoadsTheStartPage) {
  struct Case {
    // Empty means the setter is never called, so the case checks the controller's own default.
    std::optional<std::string> startPage;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "http://app.localhost/index.html"},
      {"other.html", "http://app.localhost/other.html"},
      {"sub/page.html?x=1", "http://app.localhost/sub/page.html?x=1"},
      {"https://example.com/start", "https://example.com/start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto controller = std::make_shared<ShellViewController>();
    controller->setViewFrame({{0, 0}, {375, 667}});
    if (c.startPage) controller->setStartPage(*c.startPage);
    EXPECT_FALSE(controller->webView()) << "a web view exists before the view loads";
    controller->loadViewIfNeeded();
    ASSERT_TRUE(controller->webView());
    // The fixture hands back the web view made last, which in each round must be the one this
    // round's controller just created.
    auto webView = view();
    EXPECT_EQ(controller->webView(), webView);
    EXPECT_EQ(webView->frame().size.width, 375);
    EXPECT_EQ(webView->delegate(), controller);
    EXPECT_TRUE(webView->hasScriptMessageHandler());
    // Exactly one request may be issued by the view load; the fatal check also guards the index on
    // the next line.
    ASSERT_EQ(webView->loadRequests().size(), 1u);
    EXPECT_EQ(webView->loadRequests()[0]->URL()->absoluteString(), c.expected);
  }
}

// Changing the caller's string after the setter must not reach the controller, which would happen
// if it kept a reference or a view of it.
TEST_F(ControllerTest, StartPageIsCopied) {
  auto controller = std::make_shared<ShellViewController>();
  std::string page = "first.html";
  controller->setStartPage(page);
  page = "changed.html";
  EXPECT_EQ(controller->startPage(), "first.html");
}

TEST_F(ControllerTest, SplashShowsAtViewLoadAndGoesAtTheFirstFinishedLoad) {
  // The image has to be on disk before the view loads. The inner scope on the next line closes the
  // stream, so the bytes are flushed by then.
  std::filesystem::create_directories(bundle_);
  { std::ofstream(bundle_ / "Default.png") << "png"; }
  auto controller = std::make_shared<ShellViewController>();
  controller->setShowSplashScreen(true);
  controller->loadViewIfNeeded();

  auto shown = presenter_->ofKind("splash");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].fields["shown"], true);
  EXPECT_EQ(shown[0].fields["image"], (bundle_ / "Default.png").string());

  // The count covers both showing and hiding. It stays at 1 while the page is loading, and the
  // finish adds the second record, the one with shown set to false.
  view()->simulateStart();
  EXPECT_EQ(presenter_->count("splash"), 1u) << "the splash went before the page loaded";
  view()->simulateFinish();
  ASSERT_EQ(presenter_->count("splash"), 2u);
  EXPECT_EQ(presenter_->last("splash")->fields["shown"], false);

  // Later page loads neither bring the splash back nor hide it a second time, so no record is
  // added.
  view()->simulateLoad(requestFor("http://app.localhost/next.html"));
  EXPECT_EQ(presenter_->count("splash"), 2u);
}

// The fixture's controller leaves the splash setting at its default, which is off; even the hide
// record must be missing, since nothing was shown.
TEST_F(ControllerTest, SplashSettingOffShowsNothing) {
  auto controller = loadedController();
  view()->simulateLoad();
  EXPECT_EQ(presenter_->count("splash"), 0u);
}

// With automatic hiding off, a finished load leaves the splash up until hideSplashScreen is
// called. The second call in a row adds no record, so hiding twice is harmless. The bundle holds
// no Default.png here, yet the splash is still presented.
TEST_F(ControllerTest, SplashLeftToThePageStaysUntilHidden) {
  auto controller = std::make_shared<ShellViewController>();
  controller->setShowSplashScreen(true);
  controller->setAutoHideSplashScreen(false);
  controller->loadViewIfNeeded();
  view()->simulateLoad();
  EXPECT_EQ(presenter_->count("splash"), 1u);
  controller->hideSplashScreen();
  controller->hideSplashScreen();
  ASSERT_EQ(presenter_->count("splash"), 2u);
  EXPECT_EQ(presenter_->last("splash")->fields["shown"], false);
}

TEST_F(ControllerTest, FinishedLoadPostsThePageLoadedBroadcast) {
  auto controller = loadedController();
  std::vector<Ref<NSObject>> objects;
  int owner = 0;
  // The observer is keyed by the address of a local variable and its callback writes to another
  // local, so it must not outlive this test body.
  NSNotificationCenter::defaultCenter().addObserver(
      &owner, ShellPageDidLoadNotification,
      [&](const NSNotification& note) { objects.push_back(note.object); });
  view()->simulateStart();
  EXPECT_TRUE(objects.empty());
  view()->simulateFinish();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0], controller->webView());
  NSNotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(ControllerTest, EveryNewLoadResetsThePlugins) {
  auto controller = loadedController();
  // The plugin has to exist before the first load starts, because the journal counts resets
  // through the instance's onReset.
  ASSERT_TRUE(controller->getCommandInstance("Svc"));
  EXPECT_EQ(journal_->resets, 0);
  view()->simulateStart();
  EXPECT_EQ(journal_->resets, 1);
  view()->simulateFinish();
  EXPECT_EQ(journal_->resets, 1) << "a finished load is not a new page";
  view()->simulateStart(requestFor("http://app.localhost/b.html"));
  EXPECT_EQ(journal_->resets, 2);
}

TEST_F(ControllerTest, OnloadPluginsFromTheBundleAreMadeWithTheWebView) {
  // An entry is either a dictionary with a class and an optional onload flag, or just the class
  // name. Broken gives a number as its class and must be skipped without stopping the others.
  writeBundle(json::object(), {{"Plugins",
                                {{"Eager", {{"class", "JournalPlugin"}, {"onload", true}}},
                                 {"Lazy", "JournalPlugin"},
                                 {"Broken", {{"class", 5}}}}}});
  // Capture starts before the controller exists, so a complaint about the bad entry is caught
  // whenever it is written.
  ns::LogCapture log;
  auto controller = std::make_shared<ShellViewController>();
  controller->loadViewIfNeeded();
  EXPECT_EQ(journal_->made, 1);
  ASSERT_EQ(journal_->madeWith.size(), 1u);
  EXPECT_EQ(journal_->madeWith[0], controller->webView());
  EXPECT_TRUE(journal_->initializedWithController);
  // Instances are shared by class, not by service name: Lazy names the same class as Eager, so it
  // gets the plugin already made and the made count stays at 1.
  EXPECT_EQ(controller->getCommandInstance("Lazy"), controller->getCommandInstance("Eager"));
  EXPECT_FALSE(controller->getCommandInstance("Broken"));
  // The view load and the lookup above together may write one line about the bad entry, not one
  // each.
  EXPECT_EQ(logLinesContaining(log, "Broken"), 1u);
  EXPECT_EQ(journal_->made, 1);
}

TEST_F(ControllerTest, OpenedUrlWaitsForTheLoadingPage) {
  const std::string url = "corvel://share?text=a%20b&q=\"x\"";
  auto controller = std::make_shared<ShellViewController>();
  // Opened before the view has even loaded.
  NSNotificationCenter::defaultCenter().postNotificationName(ShellPluginHandleOpenURLNotification,
                                                             NSURL::URLWithString(url));
  controller->loadViewIfNeeded();
  view()->simulateStart();
  EXPECT_TRUE(view()->scriptsContaining("handleOpenURL").empty());
  view()->simulateFinish();
  auto delivered = view()->scriptsContaining("handleOpenURL(");
  ASSERT_EQ(delivered.size(), 1u);
  // The URL contains double quotes, which would end the script's string early if pasted in raw;
  // the expected text is therefore built with the same literal escaping.
  EXPECT_NE(delivered[0].find("handleOpenURL(" + jsStringLiteral(url) + ")"), std::string::npos)
      << delivered[0];

  // Delivery uses up the held URL, so the next finished load must not pass it on again.
  view()->simulateLoad();
  EXPECT_EQ(view()->scriptsContaining("handleOpenURL(").size(), 1u) << "delivered twice";
}

TEST_F(ControllerTest, OpenedUrlWhilePageIsLoadingIsDeliveredAtItsFinish) {
  auto controller = loadedController();
  view()->simulateLoad();
  view()->simulateStart(requestFor("http://app.localhost/b.html"));
  NSNotificationCenter::defaultCenter().postNotificationName(ShellPluginHandleOpenURLNotification,
                                                             NSURL::URLWithString("corvel://x"));
  EXPECT_TRUE(view()->scriptsContaining("handleOpenURL").empty());
  view()->simulateFinish();
  EXPECT_EQ(view()->scriptsContaining("handleOpenURL(\"corvel://x\")").size(), 1u);
}

// Once a page has finished, the controller neither runs a script for the URL nor keeps it, so the
// following load has nothing to deliver.
TEST_F(ControllerTest, OpenedUrlForALoadedPageIsLeftToWhoeverPostedIt) {
  auto controller = loadedController();
  view()->simulateLoad();
  NSNotificationCenter::defaultCenter().postNotificationName(ShellPluginHandleOpenURLNotification,
                                                             NSURL::URLWithString("corvel://x"));
  view()->simulateLoad(requestFor("http://app.localhost/b.html"));
  EXPECT_TRUE(view()->scriptsContaining("handleOpenURL").empty());
}

TEST_F(ControllerTest, AnOpenedUrlReachesOnlyAPageThatMayCallNativeCode) {
  struct Case {
    const char* page;
    // Null leaves BridgeOrigins out of the settings altogether.
    json bridgeOrigins;
    bool delivered;
  };
  const Case cases[] = {
      {"http://app.localhost/index.html", nullptr, true},
      {"https://m.example.com/app.html", nullptr, false},
      {"https://m.example.com/app.html", json::array({"https://m.example.com"}), true},
      {"https://m.example.com:8443/app.html", json::array({"https://m.example.com"}), false},
      {"http://u@app.localhost/index.html", nullptr, false},
      {"about:blank", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    json settings = json::object();
    if (!c.bridgeOrigins.is_null()) settings["BridgeOrigins"] = c.bridgeOrigins;
    // The settings go into the bundle before the controller is made, so that this round's
    // controller works with them.
    writeBundle(json::object(), settings);
    auto controller = loadedController();
    view()->simulateStart(requestFor(c.page));
    NSNotificationCenter::defaultCenter().postNotificationName(ShellPluginHandleOpenURLNotification,
                                                               NSURL::URLWithString("corvel://x"));
    // The page is judged when its load finishes, so capturing from here is enough to see the
    // refusal.
    ns::LogCapture log;
    view()->simulateFinish();
    EXPECT_EQ(view()->scriptsContaining("handleOpenURL(\"corvel://x\")").size(),
              c.delivered ? 1u : 0u);
    // A refusal leaves a log line and a delivery does not, so the two outcomes are exact
    // opposites.
    EXPECT_EQ(log.contains("The opened URL is not given to the page: it is not the app's"),
              !c.delivered);
    // Ends this controller's observation so that the next round's post is taken by that round's
    // controller alone.
    NSNotificationCenter::defaultCenter().removeObserver(controller.get());
  }
}

TEST_F(ControllerTest, FailedLoadIsLogged) {
  auto controller = loadedController();
  ns::LogCapture log;
  view()->simulateStart();
  view()->simulateFail(NSError(NSURLErrorDomain, -1004, "Could not connect to the server."));
  // The capture compares whole lines, so the message must consist of this prefix and the error's
  // description, without its domain or code.
  EXPECT_TRUE(log.contains("Failed to load webpage with error: Could not connect to the server."));
}

TEST_F(ControllerTest, NavigationAllowsWebAndLocalSchemesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The schemes form a list of what is allowed, and anything else is refused. The upper-case entry
  // shows that the comparison ignores case.
  const Case cases[] = {
      {"http://app.localhost/index.html", true},
      {"http://example.com/a", true},
      {"https://example.com/a?b=c", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"file:///tmp/page.html", true},
      {"data:text/html,hello", true},
      {"about:blank", true},
      {"gap://ready", false},
      {"shell://Svc/echo", false},
      {"tel:+15550100", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
  };
  auto controller = loadedController();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Built by hand: the decision reads only the scheme, and the URL parser does not take
    // every form a browser can navigate to (about:, data:, tel:, ...).
    const std::string text = c.url;
    auto url =
        std::make_shared<NSURL>(text, text.substr(0, text.find(':')), "", std::nullopt, "", "", "");
    // The decision must not depend on whether the user followed a link or the navigation came
    // about otherwise.
    for (auto type : {UIWebViewNavigationType::LinkClicked, UIWebViewNavigationType::Other}) {
      EXPECT_EQ(view()->simulateNavigation(*NSURLRequest::requestWithURL(url), type), c.allowed);
    }
  }
}

TEST_F(ControllerTest, RotationAsksThePageThenTheBundle) {
  struct Case {
    const char* name;
    json declared;           // UISupportedInterfaceOrientations; null: none declared
    const char* pageAnswer;  // what the page's script answers
    UIInterfaceOrientation orientation;
    bool expected;
  };
  const json all = {"UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown",
                    "UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"};
  const json landscape = {"UIInterfaceOrientationLandscapeLeft",
                          "UIInterfaceOrientationLandscapeRight"};
  // An answer of true or false from the page is final, even against the bundle. Anything else
  // falls back to the declared list: maybe with landscape declared still allows landscape left.
  // With no list at all, only upright portrait is allowed.
  const Case cases[] = {
      {"page refuses a declared one", all, "false", UIInterfaceOrientationLandscapeLeft, false},
      {"page allows an undeclared one", landscape, "true", UIInterfaceOrientationPortrait, true},
      {"no page answer: declared", landscape, "", UIInterfaceOrientationLandscapeRight, true},
      {"no page answer: not declared", landscape, "", UIInterfaceOrientationPortrait, false},
      {"page answers nonsense", landscape, "maybe", UIInterfaceOrientationLandscapeLeft, true},
      {"none declared: portrait", nullptr, "", UIInterfaceOrientationPortrait, true},
      {"none declared: not upside down", nullptr, "", UIInterfaceOrientationPortraitUpsideDown,
       false},
      {"none declared: not landscape", nullptr, "", UIInterfaceOrientationLandscapeLeft, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json info = json::object();
    if (!c.declared.is_null()) info["UISupportedInterfaceOrientations"] = c.declared;
    writeBundle(info, json::object());
    auto controller = loadedController();
    // The answer has to be in place before the controller asks; an empty one stands for a page
    // that gives no answer.
    view()->answerScriptsContaining("shouldRotateToOrientation", c.pageAnswer);
    EXPECT_EQ(controller->shouldAutorotateToInterfaceOrientation(c.orientation), c.expected);
  }
}

TEST_F(ControllerTest, RotationQuestionNamesTheOrientationInDegrees) {
  const std::pair<UIInterfaceOrientation, const char*> cases[] = {
      {UIInterfaceOrientationPortrait, "(0)"},
      {UIInterfaceOrientationPortraitUpsideDown, "(180)"},
      {UIInterfaceOrientationLandscapeLeft, "(-90)"},
      {UIInterfaceOrientationLandscapeRight, "(90)"},
  };
  auto controller = loadedController();
  for (const auto& [orientation, degrees] : cases) {
    // Dropping the scripts of the view load and of earlier rounds leaves the question as the only
    // script, so index 0 is certain to be it.
    view()->clearScripts();
    controller->shouldAutorotateToInterfaceOrientation(orientation);
    ASSERT_EQ(view()->scripts().size(), 1u);
    // The parentheses are part of the match, so (90) cannot be found in (-90), nor (0) in (180).
    EXPECT_NE(view()->scripts()[0].find(std::string("shouldRotateToOrientation") + degrees),
              std::string::npos)
        << view()->scripts()[0];
  }
}

}  // namespace
}  // namespace webshell_test
