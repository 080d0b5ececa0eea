#pragma once
// The page's calls into the app's plugins, as they arrive: a main view controller on a fresh
// device with a fake web view, the app's plugin classes served under their service names, and
// bridge messages sent as the page's script sends them (LocalNotification made at once, as the
// app's configuration has it). The application is not launched, so a presented notification
// shows as a banner.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Classes/AppRegistration.h"
#include "Classes/MainViewController.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIApplication.h"
#include "support/DeviceSandbox.h"
#include "support/FakeWebView.h"

class PageCallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registerAppClasses();
    controller_ = std::make_shared<MainViewController>();
    controller_->setPluginConfiguration(
        {{"LocalNotification", {{"class", "LocalNotification"}, {"onload", true}}},
         {"NotificationPlugin", "NotificationPlugin"},
         {"SMSMsgPlugin", "SMSMsgPlugin"}});
    controller_->loadViewIfNeeded();
    page_ = webViews_.last();
    ASSERT_TRUE(page_);
    page_->clearScripts();
  }

  // One call as shell.exec sends it.
  void call(const std::string& callbackId, const std::string& service, const std::string& action,
            const nlohmann::json& arguments) {
    ASSERT_TRUE(
        view()->sendBridgeMessage(nlohmann::json{callbackId, service, action, arguments}.dump()));
  }
  template <class Plugin>
  Ref<Plugin> plugin(const std::string& service) {
    return std::dynamic_pointer_cast<Plugin>(controller_->getCommandInstance(service));
  }

  // The controller's web view (a launched app makes views of its own).
  Ref<FakeWebView> view() const { return page_; }
  RecordingPresenter& presenter() { return sandbox_.presenter(); }
  Ref<UIApplication> app() const { return UIApplication::sharedApplication(); }

  DeviceSandbox sandbox_;
  FakeWebView::Installation webViews_;
  ns::LogCapture log_;
  Ref<MainViewController> controller_;
  Ref<FakeWebView> page_;
};
