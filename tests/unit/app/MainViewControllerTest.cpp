#include "AppFixture.h"
#include "Classes/AppDelegate.h"
#include "Classes/MainViewController.h"

class MainViewControllerTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    launch();
    controller = std::dynamic_pointer_cast<MainViewController>(
        std::dynamic_pointer_cast<AppDelegate>(app()->delegate())->viewController());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // controller.
    ASSERT_TRUE(controller);
    view = webView();
    ASSERT_TRUE(view);
    // Cleared last: a line or script left by the launch could otherwise satisfy a later
    // expectation.
    log_->clear();
    view->clearScripts();
  }
  Ref<MainViewController> controller;
  Ref<FakeWebView> view;
};

TEST_F(MainViewControllerTest, LoadStartLogsTheCurrentAddressAndTheLoadingFlag) {
  auto request = NSURLRequest::requestWithURL(NSURL::URLWithString("http://app.localhost/a.html"));
  view->simulateStart(request);
  EXPECT_TRUE(log_->contains("didFinish: http://app.localhost/a.html; stillLoading:YES"));
  // Finishing changes the flag but not the address: the second line names the same page.
  view->simulateFinish();
  // A start reported while the view no longer says it is loading shows NO.
  controller->webViewDidStartLoad(*view);
  EXPECT_TRUE(log_->contains("didFinish: http://app.localhost/a.html; stillLoading:NO"));
}

TEST_F(MainViewControllerTest, EveryFinishedLoadSetsAWhiteBackground) {
  for (const char* page : {"http://app.localhost/index.html", "http://app.localhost/b.html"}) {
    // Reset for each page, so that white after the second load can't be left over from the first.
    view->setBackgroundColor(UIColor::clearColor());
    view->simulateLoad(NSURLRequest::requestWithURL(NSURL::URLWithString(page)));
    ASSERT_TRUE(view->backgroundColor());
    EXPECT_EQ(*view->backgroundColor(), *UIColor::whiteColor()) << page;
  }
}

TEST_F(MainViewControllerTest, EveryFailureCallsLoadErrorOnceThenTheBaseLogs) {
  struct Case {
    long code;
    const char* text;
  } cases[] = {{-1004, "Could not connect to the server."},
               {-999, "cancelled"},
               {-1001, "The request timed out."},
               // The page's renderer died or hangs: a wait on it would hold the app for its bound.
               {-1005, "the page's renderer hung"}};
  for (const auto& c : cases) {
    view->clearScripts();
    view->simulateStart();
    view->simulateFail(NSError(NSURLErrorDomain, c.code, c.text));
    EXPECT_EQ(view->scriptsContaining("loadError();").size(), 1u) << c.code;
    EXPECT_EQ(view->scripts().front(), "loadError();");
    // Nobody reads its answer, so nothing waits for it.
    EXPECT_TRUE(view->waitedScripts().empty()) << c.code;
  }
  std::size_t baseLines = 0;
  for (const auto& line : log_->lines())
    if (line.starts_with("Failed to load webpage with error:")) ++baseLines;
  EXPECT_EQ(baseLines, 4u);
}

TEST_F(MainViewControllerTest, NavigationAndRotationAreTheBasesAnswers) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"http://app.localhost/next.html", true},
               {"https://example.com/", true},
               {"about:blank", true},
               {"javascript:alert(1)", false}};
  for (const auto& c : cases) {
    auto url = NSURL::URLWithString(c.url);
    ASSERT_TRUE(url) << c.url;
    NSURLRequest request(url);
    EXPECT_EQ(controller->webViewshouldStartLoadWithRequestnavigationType(
                  *view, request, UIWebViewNavigationType::LinkClicked),
              c.allowed)
        << c.url;
    // The qualified call skips virtual dispatch and runs the base's own code, so an override that
    // decided differently would show here.
    EXPECT_EQ(controller->webViewshouldStartLoadWithRequestnavigationType(
                  *view, request, UIWebViewNavigationType::LinkClicked),
              controller->ShellViewController::webViewshouldStartLoadWithRequestnavigationType(
                  *view, request, UIWebViewNavigationType::LinkClicked));
  }
  // The fixture's bundle declares portrait only.
  EXPECT_TRUE(controller->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_FALSE(
      controller->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
}
