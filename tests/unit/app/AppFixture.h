#pragma once
// A fresh phone for each test: temporary device and bundle folders, a manual clock, a recording
// presenter, fake web views, and every shared instance started anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "support/FakeWebView.h"
#include "support/RecordingPresenter.h"

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Launches the app's delegate as the OS does, and runs what the launch queued.
  void launch(const std::string& systemVersion = "17.0");
  Ref<UIApplication> app() const { return UIApplication::sharedApplication(); }
  Ref<FakeWebView> webView() const { return webViews_->last(); }
  void drain() { RunLoop::main().drain(); }

  std::filesystem::path root_;
  std::shared_ptr<RecordingPresenter> presenter_;
  std::unique_ptr<FakeWebView::Installation> webViews_;
  std::unique_ptr<ns::LogCapture> log_;
};
