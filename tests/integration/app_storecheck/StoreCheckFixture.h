#pragma once
// The app on a fresh phone whose store lookup address points at a loopback server. The delegate
// is the app's own, observed: it records each check it starts and each answer it is given.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Classes/AppDelegate.h"
#include "platform/foundation/NSLog.h"
#include "support/DeviceSandbox.h"
#include "support/FakeWebView.h"
#include "support/LoopbackHttpServer.h"

class ObservedAppDelegate : public AppDelegate {
 public:
  void checkVersion(const std::string& lookupURL) override;
  void requestFinished(HTTPRequest& request) override;
  // The app has no failure operation; this one only counts, so tests know the lookup ended.
  void requestFailed(HTTPRequest& request) override;

  std::vector<std::string> checks;
  int answers = 0;
  // The time-out each answered request carried, as the client reads it.
  std::vector<double> timeouts;
};

class StoreCheckFixture : public ::testing::Test {
 protected:
  static constexpr const char* kLookupPath = "/lookup?id=123456789";

  void SetUp() override;
  void TearDown() override;

  // Rewrites the bundle's Settings.plist with this lookup address.
  void writeSettings(const std::string& lookupURL);
  void launch();
  std::shared_ptr<ObservedAppDelegate> delegate() const;
  // The route answers /lookup; then the check runs and the loop turns until it has ended.
  void answerWith(LoopbackHttpServer::Route route);
  void checkAndWait(const std::string& url);
  // The store page answer for a version and a store page address (JSON text).
  static std::string listing(const std::string& version, const std::string& trackViewUrl);
  std::size_t versionCheckLogLines() const;

  // Destroyed last: the others lean on the phone it sets up.
  DeviceSandbox sandbox;
  LoopbackHttpServer server;
  std::unique_ptr<FakeWebView::Installation> webViews;
  std::unique_ptr<ns::LogCapture> log;
};
